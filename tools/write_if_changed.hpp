// Shared by the build-time generators: an output whose text has not changed
// is left alone, so that nothing that depends on it is rebuilt.
#pragma once

#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>

namespace tools {

inline void write_if_changed(const std::filesystem::path& output, const std::string& text) {
  {
    std::ifstream in(output, std::ios::binary);
    if (in) {
      std::string old((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      if (old == text) return;
    }
  }
  if (output.has_parent_path()) std::filesystem::create_directories(output.parent_path());
  std::ofstream out(output, std::ios::binary | std::ios::trunc);
  out << text;
  out.close();
  if (!out) throw std::runtime_error("cannot write " + output.string());
}

}  // namespace tools
