#pragma once
// The files behind the registry roots: where they are, reading them, and
// changing them atomically under the inter-process lock.
#include <functional>
#include <string>

#include "registry_tree.h"

namespace plat::regdetail {

std::string rootFile(RegRoot root);

// Reads the root; a missing file is an empty root.
RegStatus load(RegRoot root, Tree& tree);

// Read-modify-write under the root's lock. `change` edits the tree and sets
// `changed`; the file is rewritten only when it answers Ok and changed.
RegStatus modify(RegRoot root, const std::function<RegStatus(Tree& tree, bool& changed)>& change);

}  // namespace plat::regdetail
