#pragma once
// The rules of the WebView2 print's completion, over the shared result slot,
// output-file holder and run-once body. The COM object that WebView2 calls
// wraps a PrintCompletion; its Invoke hands over the result code and the
// success flag and always answers S_OK.

#include "pdf/output_file_holder.hpp"
#include "pdf/result_slot.hpp"
#include "pdf/run_once.hpp"
#include "pdf/temp_items.hpp"
#include "pdf/windows/com_error_text.hpp"

#include "velmora/common/result.hpp"

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

namespace velmora::pdf::windows {

inline constexpr HResult s_ok = 0;

// Reads the whole output file by its path; the error is the read's text.
using ReadWholeFile = std::function<Result<std::string, ErrorText>(std::filesystem::path const&)>;

class PrintCompletion {
public:
    PrintCompletion(std::filesystem::path output_path, std::shared_ptr<PdfResultSlot> slot, std::shared_ptr<OutputFileHolder> holder,
        MessageLookup lookup, ReadWholeFile read = read_whole_file);

    // The first call: the success flag decides (true: the file's bytes, the
    // code not looked at; false: "WebView2 PrintToPdf failed: hr …"), the
    // outcome is delivered, the slot's lock let go, and only then the output
    // file released. Later calls do nothing. Always S_OK.
    HResult invoke(HResult error_code, bool success);

private:
    RunOnce<HResult, bool> m_body;
};

// A failure of the render before printing started (no web view, no
// ICoreWebView2_7, PrintToPdf refused): the output file is removed first,
// then the error delivered.
void fail_before_print(OutputFile file, PdfResultSlot& slot, std::string text);

} // namespace velmora::pdf::windows
