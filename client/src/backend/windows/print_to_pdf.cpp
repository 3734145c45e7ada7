// The web view's print to PDF: ICoreWebView2_7::PrintToPdf into a fresh
// temporary file, whose bytes the completion reads back and hands to the
// export through its result slot before the file is removed.
#include "backend/windows/print_to_pdf.hpp"

#include "backend/windows/com.hpp"
#include "pdf/output_file_holder.hpp"
#include "pdf/temp_items.hpp"
#include "pdf/windows/output_file_name.hpp"
#include "pdf/windows/print_completion.hpp"
#include "pdf/windows/win_text.hpp"

#include <memory>

namespace velmora::platform::windows {

namespace {

std::optional<std::string> system_message(pdf::windows::HResult code)
{
    wchar_t* buffer = nullptr;
    DWORD const length = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
        static_cast<DWORD>(code), 0, reinterpret_cast<LPWSTR>(&buffer), 0, nullptr);
    if (length == 0 || !buffer)
        return std::nullopt;
    std::string text = pdf::windows::utf8(std::wstring_view(buffer, length));
    LocalFree(buffer);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' '))
        text.pop_back();
    return text.empty() ? std::nullopt : std::optional(text);
}

// The output file: created new in the user's temporary folder, marked
// temporary, shared so WebView2 may write it and the completion read it
// while this handle is open. Releasing it removes the file, then closes it.
Result<pdf::OutputFile, std::string> create_output(std::filesystem::path const& folder)
{
    HANDLE handle = INVALID_HANDLE_VALUE;
    std::filesystem::path path;
    auto name = pdf::windows::create_output_file([&](std::string const& candidate) -> Result<pdf::windows::Created, pdf::ErrorText> {
        auto const target = folder / pdf::windows::utf8_path(candidate);
        handle = CreateFileW(target.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, CREATE_NEW,
            FILE_ATTRIBUTE_TEMPORARY, nullptr);
        if (handle != INVALID_HANDLE_VALUE) {
            path = target;
            return pdf::windows::Created::Yes;
        }
        DWORD const error = GetLastError();
        if (error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS)
            return pdf::windows::Created::NameTaken;
        return pdf::ErrorText { com_text(HRESULT_FROM_WIN32(error)) };
    });
    if (!name)
        return std::string(name.error().text);
    return pdf::OutputFile(path, [handle](std::filesystem::path const& gone) {
        DeleteFileW(gone.c_str());
        CloseHandle(handle);
    });
}

} // namespace

std::string com_text(HRESULT code)
{
    return pdf::windows::com_error_text(static_cast<pdf::windows::HResult>(code), system_message);
}

void render_pdf(ICoreWebView2Controller* controller, std::shared_ptr<pdf::PdfResultSlot> slot, std::filesystem::path const& temp_folder)
{
    auto output = create_output(temp_folder);
    if (!output) {
        slot->deliver(pdf::PdfOutcome::failure(output.error()));
        return;
    }
    auto const path = output->path();
    ComPtr<ICoreWebView2> webview;
    HRESULT result = controller ? controller->get_CoreWebView2(webview.GetAddressOf()) : E_POINTER;
    if (SUCCEEDED(result) && !webview)
        result = E_POINTER;
    if (FAILED(result))
        return pdf::windows::fail_before_print(std::move(*output), *slot, com_text(result));
    ComPtr<ICoreWebView2_7> printable;
    result = webview->QueryInterface(IID_ICoreWebView2_7, reinterpret_cast<void**>(printable.GetAddressOf()));
    if (SUCCEEDED(result) && !printable)
        result = E_POINTER;
    if (FAILED(result))
        return pdf::windows::fail_before_print(std::move(*output), *slot, com_text(result));

    auto holder = std::make_shared<pdf::OutputFileHolder>(std::move(*output));
    auto completion = std::make_shared<pdf::windows::PrintCompletion>(path, slot, holder, system_message);
    auto handler = VELMORA_HANDLER(ICoreWebView2PrintToPdfCompletedHandler, [completion](HRESULT error_code, BOOL success) -> HRESULT {
        return completion->invoke(static_cast<pdf::windows::HResult>(error_code), success != FALSE);
    });
    result = printable->PrintToPdf(path.c_str(), nullptr, handler.Get());
    if (FAILED(result)) {
        // The handler goes with its state; then the file, then the error.
        handler.Reset();
        completion.reset();
        holder->release();
        slot->deliver(pdf::PdfOutcome::failure(com_text(result)));
    }
}

} // namespace velmora::platform::windows
