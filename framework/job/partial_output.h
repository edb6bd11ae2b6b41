#pragma once
// The output of a conversion is written under a temporary name in its
// folder and takes its final name only when the job succeeds, so that a
// job that fails, is cancelled or is killed never leaves a truncated file
// that looks like a finished one.
#include <cstddef>
#include <cstdint>
#include <string>

class PartialOutput {
 public:
  PartialOutput() = default;
  PartialOutput(const PartialOutput&) = delete;
  PartialOutput& operator=(const PartialOutput&) = delete;
  // Removes the temporary file unless Commit took it to its final name.
  ~PartialOutput();

  // Creates a new, empty temporary file beside finalPath (a full path) and
  // writes its name to name. 1, or -4 recorded.
  int32_t Create(const char* finalPath, char* name, size_t nameSize);
  // Flushes the temporary file to the disk and renames it to the final
  // name. 1, or -4 recorded (the temporary file is then removed).
  int32_t Commit();
  // Empties the temporary file, so that a job that writes its output again
  // starts from nothing. 1, or -4 recorded.
  int32_t Truncate();
  // Removes the temporary file.
  void Discard();

 private:
  std::string final_;
  std::string partial_;
};
