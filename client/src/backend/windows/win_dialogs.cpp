/*
 * Shows the system's file dialogs and message boxes and posts notifications through an icon in the
 * notification area. The file dialogs run modally on the calling thread, so the answer callback is
 * called before open() or save() returns, with the chosen paths, an empty value for a cancelled
 * dialog, or an error text. Both are set up by the same helpers for filters and the starting
 * folder, and need COM initialised on that thread. The notifier makes its hidden window and icon
 * at the first notice, reuses them for later ones and removes them when destroyed.
 */
#include "backend/windows/win_dialogs.hpp"

#include "backend/windows/com.hpp"
#include "pdf/windows/win_text.hpp"
#include "text/os_error.hpp"

#include <shobjidl.h>
#include <shellapi.h>

#include <fmt/format.h>

#include <filesystem>

namespace velmora::platform::windows {

namespace {

using pdf::windows::utf8;
using pdf::windows::wide;

std::string dialog_hresult_text(HRESULT code)
{
    return text::os_error_text(std::error_code(static_cast<int>(code), std::system_category()));
}

// "Name" and "*.a;*.b" for each filter, kept alive while the dialog runs.
struct FilterSpecs {
    // Holds name and pattern in turn: the name at an even index, its pattern right after it.
    std::vector<std::wstring> texts;
    // Points into the strings of `texts`, so it is valid only while those stay unchanged, and a
    // copy of this struct would still point at the original's strings.
    std::vector<COMDLG_FILTERSPEC> specs;
};

// A filter "Images" with the extensions png and jpg becomes the pair "Images" and "*.png;*.jpg". A
// filter without extensions matches every file.
FilterSpecs filter_specs(std::vector<FileFilter> const& filters)
{
    FilterSpecs out;
    out.texts.reserve(filters.size() * 2);
    for (auto const& filter : filters) {
        std::wstring pattern;
        for (auto const& extension : filter.extensions) {
            if (!pattern.empty())
                pattern += L";";
            pattern += L"*." + wide(extension);
        }
        out.texts.push_back(wide(filter.name));
        out.texts.push_back(pattern.empty() ? L"*.*" : pattern);
    }
    // The pointers are taken only after the last string is in place, because a growing vector
    // would move its strings, and short ones keep their characters inside the string object.
    // Returning the struct moves the vector's storage as a whole, so the pointers stay good.
    for (std::size_t i = 0; i + 1 < out.texts.size(); i += 2)
        out.specs.push_back({ out.texts[i].c_str(), out.texts[i + 1].c_str() });
    return out;
}

// A default path names a folder, a file, or a file in a folder.
void apply_default_path(IFileDialog* dialog, std::optional<std::string> const& default_path, bool name_allowed)
{
    // Without a path the dialog chooses its own starting folder.
    if (!default_path || default_path->empty())
        return;
    auto const path = std::filesystem::path(wide(*default_path));
    std::error_code failure;
    // An existing directory is used whole; anything else is split. "C:\docs\a.pdf" starts in
    // "C:\docs" with the name "a.pdf", while a bare "a.pdf" has no parent and sets only the name.
    // The error code overload makes an unreadable path count as no directory instead of throwing.
    auto folder = std::filesystem::is_directory(path, failure) ? path : path.parent_path();
    if (!folder.empty()) {
        // The shell parses only full paths here, hence absolute(). A folder that does not exist
        // yields no item, and the dialog then keeps its default.
        ComPtr<IShellItem> item;
        if (SUCCEEDED(SHCreateItemFromParsingName(std::filesystem::absolute(folder, failure).c_str(), nullptr, IID_IShellItem,
                reinterpret_cast<void**>(item.GetAddressOf()))))
            dialog->SetFolder(item.Get());
    }
    // If folder equals path, the path was a directory and its last part must not be offered as a
    // file name.
    if (name_allowed && folder != path && path.has_filename())
        dialog->SetFileName(path.filename().c_str());
}

// Gives nothing for an item without a file system path, such as a virtual shell folder. The name
// is the shell's allocation and is freed here once converted.
std::optional<std::string> item_path(IShellItem* item)
{
    LPWSTR name = nullptr;
    if (FAILED(item->GetDisplayName(SIGDN_FILESYSPATH, &name)) || !name)
        return std::nullopt;
    std::string path = utf8(name);
    CoTaskMemFree(name);
    return path;
}

constexpr UINT notify_icon_id = 1;

} // namespace

void WinDialogs::open(OpenRequest request, OpenAnswer answer)
{
    ComPtr<IFileOpenDialog> dialog;
    HRESULT result = CoCreateInstance(CLSID_FileOpenDialog, nullptr, CLSCTX_INPROC_SERVER, IID_IFileOpenDialog, reinterpret_cast<void**>(dialog.GetAddressOf()));
    if (FAILED(result))
        return answer(fmt::format("the file dialog could not be opened: {}", dialog_hresult_text(result)));
    FILEOPENDIALOGOPTIONS options = 0;
    dialog->GetOptions(&options);
    // Added to the dialog's default options rather than replacing them. FOS_NOCHANGEDIR keeps
    // browsing from changing the process's current directory, on which relative paths elsewhere
    // depend.
    options |= FOS_FORCEFILESYSTEM | FOS_NOCHANGEDIR | FOS_PATHMUSTEXIST;
    if (request.multiple)
        options |= FOS_ALLOWMULTISELECT;
    if (request.directory)
        options |= FOS_PICKFOLDERS;
    else
        options |= FOS_FILEMUSTEXIST;
    dialog->SetOptions(options);
    // Must stay alive until Show returns, since the dialog is given pointers into it.
    auto const filters = filter_specs(request.filters);
    if (!request.directory && !filters.specs.empty())
        dialog->SetFileTypes(static_cast<UINT>(filters.specs.size()), filters.specs.data());
    if (request.title)
        dialog->SetTitle(wide(*request.title).c_str());
    apply_default_path(dialog.Get(), request.default_path, false);
    result = dialog->Show(m_owner);
    // Cancelling comes back as a failure code, so it is tested before FAILED; the caller gets an
    // empty list, not an error.
    if (result == HRESULT_FROM_WIN32(ERROR_CANCELLED))
        return answer(std::vector<std::string> {});
    if (FAILED(result))
        return answer(fmt::format("the file dialog failed: {}", dialog_hresult_text(result)));
    ComPtr<IShellItemArray> items;
    if (FAILED(result = dialog->GetResults(items.GetAddressOf())))
        return answer(fmt::format("the file dialog failed: {}", dialog_hresult_text(result)));
    DWORD count = 0;
    items->GetCount(&count);
    std::vector<std::string> chosen;
    // Items that cannot be read or have no path are left out, so the list can be shorter than the
    // selection.
    for (DWORD i = 0; i < count; ++i) {
        ComPtr<IShellItem> item;
        if (SUCCEEDED(items->GetItemAt(i, item.GetAddressOf())))
            if (auto path = item_path(item.Get()))
                chosen.push_back(std::move(*path));
    }
    answer(std::move(chosen));
}

void WinDialogs::save(SaveRequest request, SaveAnswer answer)
{
    ComPtr<IFileSaveDialog> dialog;
    HRESULT result = CoCreateInstance(CLSID_FileSaveDialog, nullptr, CLSCTX_INPROC_SERVER, IID_IFileSaveDialog, reinterpret_cast<void**>(dialog.GetAddressOf()));
    if (FAILED(result))
        return answer(fmt::format("the file dialog could not be opened: {}", dialog_hresult_text(result)));
    FILEOPENDIALOGOPTIONS options = 0;
    dialog->GetOptions(&options);
    dialog->SetOptions(options | FOS_FORCEFILESYSTEM | FOS_NOCHANGEDIR | FOS_OVERWRITEPROMPT | FOS_PATHMUSTEXIST);
    auto const filters = filter_specs(request.filters);
    if (!filters.specs.empty()) {
        dialog->SetFileTypes(static_cast<UINT>(filters.specs.size()), filters.specs.data());
        // The first filter's first extension is added to a bare name.
        if (!request.filters.front().extensions.empty())
            dialog->SetDefaultExtension(wide(request.filters.front().extensions.front()).c_str());
    }
    if (request.title)
        dialog->SetTitle(wide(*request.title).c_str());
    // Unlike open(), a file name in the default path is filled in as a suggestion.
    apply_default_path(dialog.Get(), request.default_path, true);
    result = dialog->Show(m_owner);
    if (result == HRESULT_FROM_WIN32(ERROR_CANCELLED))
        return answer(std::optional<std::string> {});
    if (FAILED(result))
        return answer(fmt::format("the file dialog failed: {}", dialog_hresult_text(result)));
    ComPtr<IShellItem> item;
    if (FAILED(result = dialog->GetResult(item.GetAddressOf())))
        return answer(fmt::format("the file dialog failed: {}", dialog_hresult_text(result)));
    answer(item_path(item.Get()));
}

void WinDialogs::alert(std::string const& message)
{
    MessageBoxW(m_owner, wide(message).c_str(), L"Velmora", MB_OK | MB_ICONINFORMATION);
}

// True only for the OK button; Escape, closing the box and a box that could not be shown all count
// as no.
bool WinDialogs::confirm(std::string const& message)
{
    return MessageBoxW(m_owner, wide(message).c_str(), L"Velmora", MB_OKCANCEL | MB_ICONQUESTION) == IDOK;
}

std::optional<std::string> WinDialogs::prompt(std::string const&, std::string const&)
{
    return std::nullopt;
}

// The icon is identified by its window and number, so it has to be deleted while the window still
// exists.
WinNotifier::~WinNotifier()
{
    if (m_icon_added) {
        NOTIFYICONDATAW data { sizeof(data) };
        data.hWnd = m_window;
        data.uID = notify_icon_id;
        Shell_NotifyIconW(NIM_DELETE, &data);
    }
    if (m_window)
        DestroyWindow(m_window);
}

void WinNotifier::notify(std::string const& title, std::string const& body, NotifyAnswer answer)
{
    // Made on first use and kept, so a client that never notifies has neither window nor icon. The
    // built-in STATIC class spares registering a window class.
    if (!m_window) {
        // The icon's owner: a window that is never shown.
        m_window = CreateWindowExW(0, L"STATIC", L"Velmora notifications", WS_POPUP, 0, 0, 0, 0, nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
        if (!m_window)
            return answer(fmt::format("notification: {}", text::os_error_text(std::error_code(static_cast<int>(GetLastError()), std::system_category()))));
    }
    // The first member is the structure's size and the rest start as zeros. Each copy below stops
    // one short of its field, so the last zero remains as terminator even when the text fills it.
    NOTIFYICONDATAW data { sizeof(data) };
    data.hWnd = m_window;
    data.uID = notify_icon_id;
    data.uFlags = NIF_ICON | NIF_TIP | NIF_INFO;
    data.hIcon = static_cast<HICON>(LoadImageW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(1), IMAGE_ICON, GetSystemMetrics(SM_CXSMICON),
        GetSystemMetrics(SM_CYSMICON), LR_DEFAULTCOLOR));
    wcsncpy(data.szTip, L"Velmora", std::size(data.szTip) - 1);
    // The balloon's fields hold 63 and 255 characters; longer texts are cut.
    auto const wide_title = wide(title).substr(0, std::size(data.szInfoTitle) - 1);
    auto const wide_body = wide(body).substr(0, std::size(data.szInfo) - 1);
    wcsncpy(data.szInfoTitle, wide_title.c_str(), std::size(data.szInfoTitle) - 1);
    wcsncpy(data.szInfo, wide_body.c_str(), std::size(data.szInfo) - 1);
    data.dwInfoFlags = NIIF_INFO;
    // The first notice adds the icon and later ones modify it, so there is one icon however many
    // notices are sent.
    BOOL const shown = Shell_NotifyIconW(m_icon_added ? NIM_MODIFY : NIM_ADD, &data);
    // LoadImageW without LR_SHARED gives an icon the caller owns. The shell has its own copy by
    // now, and without this each notice would leak one.
    if (data.hIcon)
        DestroyIcon(data.hIcon);
    if (!shown)
        return answer(std::string("notification: the notification area did not take the notice"));
    // Set only after success, so a failed first attempt is tried again with NIM_ADD, and the
    // destructor does not delete an icon that was never added.
    m_icon_added = true;
    answer({});
}

} // namespace velmora::platform::windows
