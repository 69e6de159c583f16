#ifndef TESSARWICK_TEST_SUPPORT_H
#define TESSARWICK_TEST_SUPPORT_H

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "table_access.h"

inline std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The lines of a text, without their newline characters; a text ending in a
// newline has no empty last line.
inline std::vector<std::string> split_lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

inline std::vector<std::string> read_lines(const std::filesystem::path& path) {
  return split_lines(read_file(path));
}

// Batch reports carry elapsed seconds; the tests compare them as "<s>".
inline std::string mask_seconds(const std::string& text) {
  static const std::regex seconds("Log Flush after -?[0-9]+ seconds");
  return std::regex_replace(text, seconds, "Log Flush after <s> seconds");
}

// A fresh folder under the system's temporary folder, removed afterwards.
class TempDir {
 public:
  TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "tessarwick-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
  }
  ~TempDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// Runs each test in a fresh temporary working folder, so "./log.txt" lands
// there.
class InTempDir : public ::testing::Test {
 protected:
  void SetUp() override {
    previous_ = std::filesystem::current_path();
    std::filesystem::current_path(dir_.path());
  }
  void TearDown() override { std::filesystem::current_path(previous_); }
  std::filesystem::path file(const std::string& name) const { return dir_.path() / name; }

  // The lines of this folder's log.txt, the seconds masked.
  std::vector<std::string> logged_lines() const {
    return split_lines(mask_seconds(read_file(file("log.txt"))));
  }
  // Opens the run's log on log.txt of this folder.
  void open_log() { Global_log = new LoG(file("log.txt").string()); }
  // Closes it (its console report swallowed) and gives the file's lines, the
  // seconds masked.
  std::vector<std::string> close_log() {
    testing::internal::CaptureStdout();
    delete Global_log;
    Global_log = nullptr;
    testing::internal::GetCapturedStdout();
    return logged_lines();
  }

 private:
  TempDir dir_;
  std::filesystem::path previous_;
};

// InTempDir with the run's log open on its log.txt for the whole test.
class InTempDirWithLog : public InTempDir {
 protected:
  void SetUp() override {
    InTempDir::SetUp();
    open_log();
  }
  void TearDown() override {
    close_log();
    InTempDir::TearDown();
  }
};

inline const std::string PREFIX = "->         : ";
inline const std::string ERROR_LINE = "->         : -> ERROR   : ";

#endif  // TESSARWICK_TEST_SUPPORT_H
