#pragma once
// What the platform tests and their helper program agree on.

// An argument full of what a shell would act on; it must arrive unchanged.
inline constexpr const char kShellText[] = "a b;$(exit 9)|`false`&'\"*?>x \\\" \t~";
// Written by the helper into a mapping it found already there.
inline constexpr const char kReply[] = "seen by the helper";
inline constexpr int kReplyOffset = 100;
