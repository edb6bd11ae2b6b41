#pragma once
// The threads this process runs now, for tests that check a job leaves none
// behind.
namespace hdtk_test {

int ThreadCount();

}  // namespace hdtk_test
