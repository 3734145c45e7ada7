#pragma once
// The shell's dialogs behind a seam: the file dialogs the page asks for and
// the page's own alert, confirm and prompt. Tests answer through a recorder.
//
// Threads: main thread only. File dialogs answer through their callback,
// later, on the main thread; the page's script dialogs are modal and answer
// before they return, as the page's call blocks until then.

#include "velmora/common/result.hpp"

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace velmora::platform {

struct FileFilter {
    std::string name;
    // Without the dot; a file matches whatever the case of its extension.
    std::vector<std::string> extensions;
};

struct OpenRequest {
    bool multiple = false;
    bool directory = false;
    std::vector<FileFilter> filters;
    std::optional<std::string> default_path;
    std::optional<std::string> title;
};

struct SaveRequest {
    std::vector<FileFilter> filters;
    std::optional<std::string> default_path;
    std::optional<std::string> title;
};

// Chosen paths (empty when cancelled), or the dialog's failure text.
using OpenAnswer = std::function<void(Result<std::vector<std::string>, std::string>)>;
// The chosen path (nullopt when cancelled), or the dialog's failure text.
using SaveAnswer = std::function<void(Result<std::optional<std::string>, std::string>)>;

class Dialogs {
public:
    virtual ~Dialogs() = default;
    virtual void open(OpenRequest request, OpenAnswer answer) = 0;
    virtual void save(SaveRequest request, SaveAnswer answer) = 0;
    virtual void alert(std::string const& message) = 0;
    virtual bool confirm(std::string const& message) = 0;
    // nullopt when dismissed.
    virtual std::optional<std::string> prompt(std::string const& message, std::string const& default_text) = 0;
};

} // namespace velmora::platform
