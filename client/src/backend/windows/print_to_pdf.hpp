#pragma once
// ICoreWebView2_7::PrintToPdf for the PDF export's hidden window.

#include "pdf/result_slot.hpp"

#include <WebView2.h>

#include <filesystem>
#include <memory>
#include <string>

namespace velmora::platform::windows {

// Prints the controller's page to a temporary file in `temp_folder` and
// fills `slot` once: the PDF's bytes, or the error's text ("WebView2
// PrintToPdf failed: hr …" when the print reports failure).
void render_pdf(ICoreWebView2Controller* controller, std::shared_ptr<pdf::PdfResultSlot> slot, std::filesystem::path const& temp_folder);

// A COM result as text: the system's message and the code in hexadecimal.
std::string com_text(HRESULT code);

} // namespace velmora::platform::windows
