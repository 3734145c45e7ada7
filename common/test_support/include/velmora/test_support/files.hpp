#pragma once
// Files as the tests compare them: one read whole, its lines, or a folder's
// files by name.

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace velmora::test {

inline std::string read_file(std::filesystem::path const& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream contents;
    contents << in.rdbuf();
    return contents.str();
}

inline std::vector<std::string> lines_of(std::string const& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

// The regular files directly in `folder`, name to contents; none when the
// folder is missing.
inline std::map<std::string, std::string> folder_files(std::filesystem::path const& folder)
{
    std::map<std::string, std::string> files;
    std::error_code failure;
    for (auto const& entry : std::filesystem::directory_iterator(folder, failure)) {
        if (entry.is_regular_file())
            files[entry.path().filename().string()] = read_file(entry.path());
    }
    return files;
}

} // namespace velmora::test
