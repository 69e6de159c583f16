#ifndef TESSARWICK_OUTPUTFILE_H
#define TESSARWICK_OUTPUTFILE_H

#include <cstdio>
#include <string>

// A file written whole or not at all: the text goes to a temporary file beside
// the target (same folder, so the rename cannot cross file systems), which
// commit() renames onto the target. A file not committed is removed, so an
// interrupted or failed write leaves the target as it was.
class OutputFile {
 public:
  OutputFile() = default;
  ~OutputFile();
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  // Creates the temporary file; false, with the reason in error(), when the
  // target's folder cannot take it or the target is a folder.
  bool open(const std::string& target);
  bool is_open() const { return stream_ != nullptr; }
  std::FILE* stream() { return stream_; }
  // Closes and renames; false, with the reason, when writing or renaming
  // failed (the temporary file is then removed).
  bool commit();
  // Removes the temporary file without touching the target.
  void discard();

  const std::string& target() const { return target_; }
  const std::string& error() const { return error_; }

 private:
  std::string target_;
  std::string temporary_;
  std::FILE* stream_ = nullptr;
  std::string error_;
};

#endif  // TESSARWICK_OUTPUTFILE_H
