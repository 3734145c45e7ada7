/*
 * Finds the WebView2 runtime through the loader library beside the program and builds the COM
 * options object an environment is created with. LoaderRuntime looks up both loader functions
 * while it is constructed and keeps a failure as text, which version() hands back, so asking for
 * the version first tells a caller why no environment can be made. The options are an
 * EnvironmentOptions that owns one SchemeRegistration and gives it out when asked for custom
 * schemes. Both objects answer their getters with fixed values, and their setters report success
 * without storing anything.
 */
#include "backend/windows/webview_runtime.hpp"

#include "backend/windows/print_to_pdf.hpp"
#include "pdf/windows/win_text.hpp"
#include "text/os_error.hpp"

#include <fmt/format.h>

#include <vector>

namespace velmora::platform::windows {

namespace {

using CreateWithOptions = HRESULT(STDAPICALLTYPE*)(PCWSTR, PCWSTR, ICoreWebView2EnvironmentOptions*, ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler*);
using GetVersion = HRESULT(STDAPICALLTYPE*)(PCWSTR, LPWSTR*);

// The folder keeps its trailing separator, so a file name can be appended directly:
// "C:\Apps\velmora.exe" has its last separator at index 7 and gives the first 8 characters,
// "C:\Apps\".
std::wstring own_folder()
{
    // Windows paths can reach 32767 characters, far beyond MAX_PATH, so the buffer has room for
    // the longest one and its terminator.
    std::vector<wchar_t> buffer(32768);
    DWORD const length = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    std::wstring path(buffer.data(), length);
    auto const slash = path.find_last_of(L"\\/");
    return slash == std::wstring::npos ? std::wstring() : path.substr(0, slash + 1);
}

std::string hresult_text(HRESULT code)
{
    return com_text(code);
}

class LoaderRuntime final : public WebViewRuntime {
public:
    // A failure is not thrown but kept in m_failure. Once construction ends, an empty m_failure
    // means that both entry points are set, and version() depends on this. The altered search path
    // makes Windows look for the library's own dependencies in the library's folder instead of the
    // program's usual search order.
    LoaderRuntime()
    {
        // By full path: never a WebView2Loader.dll found first elsewhere.
        m_module = LoadLibraryExW((own_folder() + L"WebView2Loader.dll").c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
        if (!m_module) {
            m_failure = "WebView2Loader.dll beside velmora.exe could not be loaded: "
                + text::os_error_text(std::error_code(static_cast<int>(GetLastError()), std::system_category()));
            return;
        }
        m_create = reinterpret_cast<CreateWithOptions>(reinterpret_cast<void*>(GetProcAddress(m_module, "CreateCoreWebView2EnvironmentWithOptions")));
        m_version = reinterpret_cast<GetVersion>(reinterpret_cast<void*>(GetProcAddress(m_module, "GetAvailableCoreWebView2BrowserVersionString")));
        if (!m_create || !m_version)
            m_failure = "WebView2Loader.dll lacks the WebView2 entry points";
    }
    ~LoaderRuntime() override
    {
        // Left loaded: the environment's objects live in it until the process ends.
    }

    Result<std::string, MissingRuntime> version() override
    {
        if (!m_failure.empty())
            return MissingRuntime { m_failure };
        // The null first argument asks for the installed runtime rather than one shipped in a
        // folder of its own.
        LPWSTR found = nullptr;
        HRESULT const result = m_version(nullptr, &found);
        if (FAILED(result))
            return MissingRuntime { fmt::format("no WebView2 runtime: {}", hresult_text(result)) };
        // A successful call can still leave the string null, so absence is tested apart from the
        // failure code.
        if (!found)
            return MissingRuntime { "no WebView2 runtime is installed" };
        return take_co_string(found);
    }

    // The result only says whether creation has started; the environment itself arrives through
    // `done`. It tests the pointer and not m_failure, so without the loader it fails at once and
    // `done` is not called.
    HRESULT create_environment(std::wstring const& user_data_folder, ICoreWebView2EnvironmentOptions* options,
        ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* done) override
    {
        if (!m_create)
            return E_NOINTERFACE;
        return m_create(nullptr, user_data_folder.c_str(), options, done);
    }

private:
    HMODULE m_module = nullptr;
    CreateWithOptions m_create = nullptr;
    GetVersion m_version = nullptr;
    std::string m_failure;
};

// ---- the environment's options

class SchemeRegistration final : public ICoreWebView2CustomSchemeRegistration {
public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override
    {
        if (!object)
            return E_POINTER;
        if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_ICoreWebView2CustomSchemeRegistration)) {
            *object = static_cast<ICoreWebView2CustomSchemeRegistration*>(this);
            AddRef();
            return S_OK;
        }
        *object = nullptr;
        return E_NOINTERFACE;
    }
    // The count starts at 1 for whoever wrote `new`, so the first owner must take the object with
    // Attach; a ComPtr assignment would add a second reference that nobody releases.
    ULONG STDMETHODCALLTYPE AddRef() override { return ++m_references; }
    ULONG STDMETHODCALLTYPE Release() override
    {
        // The new count is held in a local because m_references no longer exists after `delete
        // this`.
        auto const left = --m_references;
        if (left == 0)
            delete this;
        return left;
    }
    HRESULT STDMETHODCALLTYPE get_SchemeName(LPWSTR* name) override { return copy(L"velmora", name); }
    HRESULT STDMETHODCALLTYPE get_TreatAsSecure(BOOL* secure) override { return put(secure, TRUE); }
    HRESULT STDMETHODCALLTYPE put_TreatAsSecure(BOOL) override { return S_OK; }
    // Returns an array of one string. The array and the string are separate CoTaskMemAlloc blocks,
    // since under COM's rules the caller frees both.
    HRESULT STDMETHODCALLTYPE GetAllowedOrigins(UINT32* count, LPWSTR** origins) override
    {
        // Only the page itself may fetch from the scheme (the body road of
        // its large calls).
        if (!count || !origins)
            return E_POINTER;
        *origins = static_cast<LPWSTR*>(CoTaskMemAlloc(sizeof(LPWSTR)));
        if (!*origins)
            return E_OUTOFMEMORY;
        *count = 1;
        return copy(L"velmora://app", &(*origins)[0]);
    }
    HRESULT STDMETHODCALLTYPE SetAllowedOrigins(UINT32, LPCWSTR*) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE get_HasAuthorityComponent(BOOL* has) override { return put(has, TRUE); }
    HRESULT STDMETHODCALLTYPE put_HasAuthorityComponent(BOOL) override { return S_OK; }

    // COM callers free returned strings with CoTaskMemFree, so a literal must be copied into
    // memory from the matching allocator. EnvironmentOptions uses this helper and put() for its
    // own getters.
    static HRESULT copy(wchar_t const* text, LPWSTR* out)
    {
        if (!out)
            return E_POINTER;
        // The terminator is counted too: "velmora" is 7 characters, so 8 are copied, 16 bytes with
        // Windows' two-byte wchar_t.
        auto const bytes = (wcslen(text) + 1) * sizeof(wchar_t);
        *out = static_cast<LPWSTR>(CoTaskMemAlloc(bytes));
        if (!*out)
            return E_OUTOFMEMORY;
        memcpy(*out, text, bytes);
        return S_OK;
    }
    static HRESULT put(BOOL* out, BOOL value)
    {
        if (!out)
            return E_POINTER;
        *out = value;
        return S_OK;
    }

private:
    std::atomic<ULONG> m_references { 1 };
};

// One object behind two COM interfaces, each with its own IUnknown base. The single AddRef,
// Release and QueryInterface here override both, so a reference taken through either interface
// counts on the same m_references.
class EnvironmentOptions final : public ICoreWebView2EnvironmentOptions, public ICoreWebView2EnvironmentOptions4 {
public:
    EnvironmentOptions() { m_scheme.Attach(new SchemeRegistration()); }

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override
    {
        if (!object)
            return E_POINTER;
        // IUnknown must give the same pointer on every query, because COM compares it to tell
        // objects apart; it therefore goes through the first base. The casts matter, as each base
        // sits at its own address within the object.
        if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_ICoreWebView2EnvironmentOptions))
            *object = static_cast<ICoreWebView2EnvironmentOptions*>(this);
        else if (IsEqualIID(riid, IID_ICoreWebView2EnvironmentOptions4))
            *object = static_cast<ICoreWebView2EnvironmentOptions4*>(this);
        else {
            *object = nullptr;
            return E_NOINTERFACE;
        }
        AddRef();
        return S_OK;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++m_references; }
    ULONG STDMETHODCALLTYPE Release() override
    {
        auto const left = --m_references;
        if (left == 0)
            delete this;
        return left;
    }

    // No extra arguments, the system's language, any runtime version.
    HRESULT STDMETHODCALLTYPE get_AdditionalBrowserArguments(LPWSTR* value) override { return SchemeRegistration::copy(L"", value); }
    HRESULT STDMETHODCALLTYPE put_AdditionalBrowserArguments(LPCWSTR) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE get_Language(LPWSTR* value) override { return SchemeRegistration::copy(L"", value); }
    HRESULT STDMETHODCALLTYPE put_Language(LPCWSTR) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE get_TargetCompatibleBrowserVersion(LPWSTR* value) override { return SchemeRegistration::copy(L"", value); }
    HRESULT STDMETHODCALLTYPE put_TargetCompatibleBrowserVersion(LPCWSTR) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE get_AllowSingleSignOnUsingOSPrimaryAccount(BOOL* allow) override { return SchemeRegistration::put(allow, FALSE); }
    HRESULT STDMETHODCALLTYPE put_AllowSingleSignOnUsingOSPrimaryAccount(BOOL) override { return S_OK; }

    // The caller receives an array it must free and a reference it must release. The array is
    // allocated before the reference is added, so running out of memory leaves the registration's
    // count unchanged.
    HRESULT STDMETHODCALLTYPE GetCustomSchemeRegistrations(UINT32* count, ICoreWebView2CustomSchemeRegistration*** registrations) override
    {
        if (!count || !registrations)
            return E_POINTER;
        *registrations = static_cast<ICoreWebView2CustomSchemeRegistration**>(CoTaskMemAlloc(sizeof(void*)));
        if (!*registrations)
            return E_OUTOFMEMORY;
        // This reference belongs to the caller; m_scheme keeps its own, so the registration
        // outlives these options if the caller still holds it.
        m_scheme->AddRef();
        (*registrations)[0] = m_scheme.Get();
        *count = 1;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE SetCustomSchemeRegistrations(UINT32, ICoreWebView2CustomSchemeRegistration**) override { return S_OK; }

private:
    std::atomic<ULONG> m_references { 1 };
    ComPtr<ICoreWebView2CustomSchemeRegistration> m_scheme;
};

} // namespace

// Takes ownership of `text`: the pointer must not be used or freed after the call. Null gives an
// empty string.
std::string take_co_string(LPWSTR text)
{
    if (!text)
        return {};
    auto utf8 = pdf::windows::utf8(text);
    CoTaskMemFree(text);
    return utf8;
}

std::unique_ptr<WebViewRuntime> loader_runtime()
{
    return std::make_unique<LoaderRuntime>();
}

// The reason lands inside parentheses in the middle of a sentence, so it should be a phrase
// without a closing full stop, as the texts from version() above are.
std::string missing_runtime_text(std::string const& reason)
{
    return fmt::format("Velmora needs the Microsoft Edge WebView2 Runtime to show its window, and it was not found on this computer ({}).\n\n"
                       "Windows 11 includes it. On other versions of Windows, install the \"Evergreen\" WebView2 Runtime from Microsoft "
                       "(Microsoft Edge WebView2 Runtime), then start Velmora again.",
        reason);
}

ComPtr<ICoreWebView2EnvironmentOptions> make_environment_options()
{
    ComPtr<ICoreWebView2EnvironmentOptions> options;
    // Attach adopts the reference the object was born with, leaving the count at 1, so the object
    // goes when its last holder releases it.
    options.Attach(static_cast<ICoreWebView2EnvironmentOptions*>(new EnvironmentOptions()));
    return options;
}

} // namespace velmora::platform::windows
