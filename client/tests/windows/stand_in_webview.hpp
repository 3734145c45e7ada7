/*
 * Plays the WebView2 runtime inside the test process, with no browser engine behind it.
 * StandInRuntime hands out one Environment, which makes a Controller and a WebView for each window
 * the shell asks for; the WebView keeps handlers the shell registers and records its calls, and a
 * test fires events through request and message. Answers that the runtime would give later go
 * through Environment::post, so post must be set before the shell creates anything. Objects count
 * their references as COM does and delete themselves at zero, but a WebView refers to its
 * Environment without counting, so the environment must outlive its views.
 */
#pragma once
// A stand-in WebView2 environment for the Windows tests: the SDK's own
// interfaces (stub tables generated from its WebView2.h by webview2_stubs.py),
// playing the part of the runtime that Wine does not have. It records what
// the shell registers and lets a test fire the events the runtime would.
#include "backend/windows/com.hpp"
#include "backend/windows/webview_runtime.hpp"
#include "pdf/windows/win_text.hpp"

#include "webview2_stubs.hpp"

#include <shlwapi.h>

#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace velmora::test::webview {

using platform::windows::ComPtr;
using pdf::windows::utf8;
using pdf::windows::wide;

// IUnknown for a stand-in object, answering for its interface's whole chain.
template<class Base, IID const&... Iids>
class Object : public Base {
public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override
    {
        if (!object)
            return E_POINTER;
        *object = nullptr;
        // One object answers for a whole version chain, since each later interface extends the one
        // before it: a query for IID_ICoreWebView2_2 on a WebView gives the same pointer as one
        // for IID_ICoreWebView2.
        if (IsEqualIID(riid, IID_IUnknown) || (IsEqualIID(riid, Iids) || ...)) {
            *object = static_cast<Base*>(this);
            this->AddRef();
            return S_OK;
        }
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++m_references; }
    ULONG STDMETHODCALLTYPE Release() override
    {
        // The count is copied to a local because the member is gone once the object has deleted
        // itself.
        auto const left = --m_references;
        if (left == 0)
            delete this;
        return left;
    }
    virtual ~Object() = default;

private:
    std::atomic<ULONG> m_references { 1 };
};

template<class T, class... Args>
ComPtr<T> make(Args&&... args)
{
    ComPtr<T> object;
    // Attach takes over the reference the constructor started with. Adding another would leave the
    // count above zero for good.
    object.Attach(new T(std::forward<Args>(args)...));
    return object;
}

// Allocates with the COM task allocator because the receiver of an out string frees it with
// CoTaskMemFree. The text "ab" takes 3 wide characters, 6 bytes, with its terminator.
inline LPWSTR co_string(std::wstring const& text)
{
    auto* copy = static_cast<LPWSTR>(CoTaskMemAlloc((text.size() + 1) * sizeof(wchar_t)));
    memcpy(copy, text.c_str(), (text.size() + 1) * sizeof(wchar_t));
    return copy;
}

inline std::string read_all(IStream* stream)
{
    std::string bytes;
    if (!stream)
        return bytes;
    LARGE_INTEGER zero {};
    stream->Seek(zero, STREAM_SEEK_SET, nullptr);
    char chunk[65536];
    for (;;) {
        ULONG read = 0;
        // Stops on an error as well as at the end. A body of 70,000 bytes can come as 65,536 and
        // then 4,464, after which a read of zero ends the loop.
        if (FAILED(stream->Read(chunk, sizeof(chunk), &read)) || read == 0)
            break;
        bytes.append(chunk, read);
    }
    return bytes;
}

// "Name: value" lines as the shell writes them into a response.
inline std::map<std::string, std::string> parse_headers(std::string const& text)
{
    // With "A: 1", a line break and "B: 2", the break is found at 4, A gets "1" and the next line
    // starts at 6; the last line needs no break. Names keep their case, and a repeated name keeps
    // its last value.
    std::map<std::string, std::string> headers;
    std::size_t start = 0;
    while (start < text.size()) {
        auto end = text.find("\r\n", start);
        auto line = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
        auto colon = line.find(':');
        if (colon != std::string::npos)
            headers[line.substr(0, colon)] = line.substr(colon + 2);
        if (end == std::string::npos)
            break;
        start = end + 2;
    }
    return headers;
}

// Reads the whole body while it is being built, so a test can look at the bytes after the shell
// has let go of its stream.
class Response final : public Object<StubICoreWebView2WebResourceResponse, IID_ICoreWebView2WebResourceResponse> {
public:
    Response(IStream* content, int status, std::string headers)
        : body(read_all(content))
        , status(status)
        , headers(parse_headers(headers))
    {
    }
    std::string body;
    int status;
    std::map<std::string, std::string> headers;
};

class Environment;

class Settings final : public Object<StubICoreWebView2Settings, IID_ICoreWebView2Settings> {
public:
    HRESULT STDMETHODCALLTYPE put_IsScriptEnabled(BOOL) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE put_IsWebMessageEnabled(BOOL) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE put_AreDefaultScriptDialogsEnabled(BOOL) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE put_IsStatusBarEnabled(BOOL) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE put_AreDevToolsEnabled(BOOL) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE put_AreDefaultContextMenusEnabled(BOOL) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE put_IsZoomControlEnabled(BOOL) override { return S_OK; }
};

class Headers final : public Object<StubICoreWebView2HttpRequestHeaders, IID_ICoreWebView2HttpRequestHeaders> {
public:
    explicit Headers(std::map<std::string, std::string> values)
        : m_values(std::move(values))
    {
    }
    HRESULT STDMETHODCALLTYPE GetHeader(LPCWSTR name, LPWSTR* value) override
    {
        auto found = m_values.find(utf8(name));
        if (found == m_values.end())
            return HRESULT_FROM_WIN32(ERROR_NOT_FOUND);
        *value = co_string(wide(found->second));
        return S_OK;
    }

private:
    std::map<std::string, std::string> m_values;
};

class Request final : public Object<StubICoreWebView2WebResourceRequest, IID_ICoreWebView2WebResourceRequest> {
public:
    Request(std::string uri, std::string method, std::map<std::string, std::string> headers, std::string body)
        : m_uri(std::move(uri))
        , m_method(std::move(method))
        , m_headers(std::move(headers))
        , m_body(std::move(body))
    {
    }
    HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) override { return *uri = co_string(wide(m_uri)), S_OK; }
    HRESULT STDMETHODCALLTYPE get_Method(LPWSTR* method) override { return *method = co_string(wide(m_method)), S_OK; }
    HRESULT STDMETHODCALLTYPE get_Headers(ICoreWebView2HttpRequestHeaders** headers) override
    {
        *headers = make<Headers>(m_headers).Detach();
        return S_OK;
    }
    // Each call builds a fresh stream over a copy of the body, so reading one to its end does not
    // affect the next.
    HRESULT STDMETHODCALLTYPE get_Content(IStream** content) override
    {
        *content = SHCreateMemStream(reinterpret_cast<BYTE const*>(m_body.data()), static_cast<UINT>(m_body.size()));
        return S_OK;
    }

private:
    std::string m_uri, m_method;
    std::map<std::string, std::string> m_headers;
    std::string m_body;
};

class Deferral final : public Object<StubICoreWebView2Deferral, IID_ICoreWebView2Deferral> {
public:
    explicit Deferral(std::function<void()> done)
        : m_done(std::move(done))
    {
    }
    HRESULT STDMETHODCALLTYPE Complete() override
    {
        // Emptying the member first makes a second Complete do nothing, and lets go of whatever
        // the callback holds once it has run.
        if (auto done = std::exchange(m_done, nullptr))
            done();
        return S_OK;
    }

private:
    std::function<void()> m_done;
};

// One resource request; `answered` is called when the shell set a response
// (at once, or later through the deferral).
class ResourceRequested final : public Object<StubICoreWebView2WebResourceRequestedEventArgs, IID_ICoreWebView2WebResourceRequestedEventArgs> {
public:
    ResourceRequested(ComPtr<Request> request, std::function<void(Response*)> answered)
        : m_request(std::move(request))
        , m_answered(std::move(answered))
    {
    }
    HRESULT STDMETHODCALLTYPE get_Request(ICoreWebView2WebResourceRequest** request) override
    {
        m_request->AddRef();
        *request = m_request.Get();
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE put_Response(ICoreWebView2WebResourceResponse* response) override
    {
        // The cast has no check behind it: the response must come from CreateWebResourceResponse
        // below. Without a deferral the answer goes out here; with one it waits for Complete.
        m_response = static_cast<Response*>(response);
        if (!m_deferred)
            finish();
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetDeferral(ICoreWebView2Deferral** deferral) override
    {
        m_deferred = true;
        // The callback keeps these arguments alive, since WebView::request drops its own reference
        // soon after the handler returns.
        ComPtr<ResourceRequested> self(this);
        *deferral = make<Deferral>([self] { self->finish(); }).Detach();
        return S_OK;
    }
    // Runs the callback at most once, whichever way it is reached. Completing a deferral with no
    // response set passes a null Response, which the test's callback must expect.
    void finish()
    {
        if (auto answered = std::exchange(m_answered, nullptr))
            answered(m_response.Get());
    }

private:
    ComPtr<Request> m_request;
    ComPtr<Response> m_response;
    std::function<void(Response*)> m_answered;
    bool m_deferred = false;
};

class WebMessage final : public Object<StubICoreWebView2WebMessageReceivedEventArgs, IID_ICoreWebView2WebMessageReceivedEventArgs> {
public:
    WebMessage(std::string source, std::string text)
        : m_source(std::move(source))
        , m_text(std::move(text))
    {
    }
    HRESULT STDMETHODCALLTYPE get_Source(LPWSTR* source) override { return *source = co_string(wide(m_source)), S_OK; }
    HRESULT STDMETHODCALLTYPE TryGetWebMessageAsString(LPWSTR* text) override { return *text = co_string(wide(m_text)), S_OK; }

private:
    std::string m_source, m_text;
};

// Reports each load as a success, so the shell's handling of a failed load is not exercised
// through it.
class NavigationCompleted final : public Object<StubICoreWebView2NavigationCompletedEventArgs, IID_ICoreWebView2NavigationCompletedEventArgs> {
public:
    HRESULT STDMETHODCALLTYPE get_IsSuccess(BOOL* success) override { return *success = TRUE, S_OK; }
    HRESULT STDMETHODCALLTYPE get_WebErrorStatus(COREWEBVIEW2_WEB_ERROR_STATUS* status) override
    {
        return *status = COREWEBVIEW2_WEB_ERROR_STATUS_UNKNOWN, S_OK;
    }
};

// What PrintToPdf does: write `bytes` and report success, or report `failure`.
struct PrintPlay {
    std::string bytes = "%PDF-1.4 stand-in\n";
    HRESULT failure = S_OK;
};

class WebView final : public Object<StubICoreWebView2_7, IID_ICoreWebView2, IID_ICoreWebView2_2, IID_ICoreWebView2_3, IID_ICoreWebView2_4,
                          IID_ICoreWebView2_5, IID_ICoreWebView2_6, IID_ICoreWebView2_7> {
public:
    explicit WebView(Environment& environment)
        : m_environment(environment)
    {
    }
    HRESULT STDMETHODCALLTYPE get_Settings(ICoreWebView2Settings** settings) override
    {
        *settings = make<Settings>().Detach();
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE AddScriptToExecuteOnDocumentCreated(LPCWSTR script, ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler*) override
    {
        scripts.push_back(utf8(script));
        return S_OK;
    }
    // Filters are noted but not applied: request fires the handler even for an address that
    // matches none of them.
    HRESULT STDMETHODCALLTYPE AddWebResourceRequestedFilter(LPCWSTR uri, COREWEBVIEW2_WEB_RESOURCE_CONTEXT) override
    {
        filters.push_back(utf8(uri));
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE add_WebResourceRequested(ICoreWebView2WebResourceRequestedEventHandler* handler, EventRegistrationToken*) override
    {
        return keep(resource_handler, handler);
    }
    HRESULT STDMETHODCALLTYPE add_WebMessageReceived(ICoreWebView2WebMessageReceivedEventHandler* handler, EventRegistrationToken*) override
    {
        return keep(message_handler, handler);
    }
    HRESULT STDMETHODCALLTYPE add_NavigationStarting(ICoreWebView2NavigationStartingEventHandler* handler, EventRegistrationToken*) override
    {
        return keep(navigation_handler, handler);
    }
    // These three handlers are accepted and dropped, so a test has no way to fire them.
    HRESULT STDMETHODCALLTYPE add_FrameNavigationStarting(ICoreWebView2NavigationStartingEventHandler*, EventRegistrationToken*) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE add_NewWindowRequested(ICoreWebView2NewWindowRequestedEventHandler*, EventRegistrationToken*) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE add_PermissionRequested(ICoreWebView2PermissionRequestedEventHandler*, EventRegistrationToken*) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE add_NavigationCompleted(ICoreWebView2NavigationCompletedEventHandler* handler, EventRegistrationToken*) override
    {
        return keep(completed_handler, handler);
    }
    // Defined after Environment, along with ExecuteScript and PrintToPdf, because their bodies use
    // its members and it is only declared at this point.
    HRESULT STDMETHODCALLTYPE Navigate(LPCWSTR uri) override;
    HRESULT STDMETHODCALLTYPE get_Source(LPWSTR* uri) override { return *uri = co_string(wide(source)), S_OK; }
    HRESULT STDMETHODCALLTYPE PostWebMessageAsJson(LPCWSTR json) override
    {
        posted.push_back(utf8(json));
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE ExecuteScript(LPCWSTR script, ICoreWebView2ExecuteScriptCompletedHandler*) override;
    HRESULT STDMETHODCALLTYPE PrintToPdf(LPCWSTR path, ICoreWebView2PrintSettings*, ICoreWebView2PrintToPdfCompletedHandler* handler) override;

    // Fires one resource request as the runtime would.
    void request(std::string const& uri, std::function<void(Response*)> answered, std::string method = "GET",
        std::map<std::string, std::string> headers = {}, std::string body = {})
    {
        auto args = make<ResourceRequested>(make<Request>(uri, method, std::move(headers), std::move(body)), std::move(answered));
        // Calls straight into the shell on the current thread, not through post, so the shell must
        // have registered its handler and the caller must be on the thread the shell expects.
        resource_handler->Invoke(this, args.Get());
    }
    void message(std::string const& text, std::string from = {})
    {
        // With no sender given, the message seems to come from the page last navigated to. Passing
        // another address lets a test see how the shell treats a foreign sender.
        auto args = make<WebMessage>(from.empty() ? source : from, text);
        message_handler->Invoke(this, args.Get());
    }

    std::vector<std::string> scripts, filters, posted, executed;
    std::string source;
    ComPtr<ICoreWebView2WebResourceRequestedEventHandler> resource_handler;
    ComPtr<ICoreWebView2WebMessageReceivedEventHandler> message_handler;
    ComPtr<ICoreWebView2NavigationStartingEventHandler> navigation_handler;
    ComPtr<ICoreWebView2NavigationCompletedEventHandler> completed_handler;

private:
    // One slot for each event, so a second registration replaces the first.
    template<class Handler>
    static HRESULT keep(ComPtr<Handler>& slot, Handler* handler)
    {
        slot = handler;
        return S_OK;
    }
    // A plain reference, because the environment holds the controllers and they hold the views; a
    // counted pointer back would make a cycle that is never freed.
    Environment& m_environment;
};

class Controller final : public Object<StubICoreWebView2Controller, IID_ICoreWebView2Controller> {
public:
    explicit Controller(ComPtr<WebView> webview)
        : webview(std::move(webview))
    {
    }
    HRESULT STDMETHODCALLTYPE get_CoreWebView2(ICoreWebView2** out) override
    {
        webview->AddRef();
        *out = webview.Get();
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE put_Bounds(RECT) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE put_IsVisible(BOOL) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE Close() override
    {
        // Notes the call and nothing more: the view stays in place, so a test can read its records
        // after the window has closed.
        closed = true;
        return S_OK;
    }
    ComPtr<WebView> webview;
    bool closed = false;
};

class Environment final : public Object<StubICoreWebView2Environment, IID_ICoreWebView2Environment> {
public:
    HRESULT STDMETHODCALLTYPE CreateCoreWebView2Controller(HWND, ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* handler) override
    {
        auto controller = make<Controller>(make<WebView>(*this));
        // Kept in order of creation, which lets a test find a view and keeps it alive after the
        // shell releases it.
        controllers.push_back(controller);
        ComPtr<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler> kept(handler);
        // Later, from the loop, as the runtime answers.
        post([kept, controller] { kept->Invoke(S_OK, controller.Get()); });
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE CreateWebResourceResponse(IStream* content, int status, LPCWSTR, LPCWSTR headers, ICoreWebView2WebResourceResponse** out) override
    {
        *out = make<Response>(content, status, utf8(headers)).Detach();
        return S_OK;
    }

    // Runs `job` on the main thread, from its message loop.
    std::function<void(std::function<void()>)> post;
    // Called on the main thread once the main view navigated to the page.
    std::function<void(WebView&)> on_main_page;
    // The close script: answered (the page's save settled) or left hanging.
    bool answer_close = true;
    PrintPlay print;
    std::vector<ComPtr<Controller>> controllers;
};

inline HRESULT WebView::Navigate(LPCWSTR uri)
{
    source = utf8(uri);
    // The app's own address marks the main view. It gets no completion event; the test's
    // on_main_page hook runs instead, if one is set.
    if (source.starts_with("velmora://app/")) {
        if (m_environment.on_main_page)
            m_environment.post([this] { m_environment.on_main_page(*this); });
        return S_OK;
    }
    // A print view's page: loaded at once.
    ComPtr<WebView> self(this);
    // The handler is looked up when the job runs, so one registered after Navigate but before the
    // loop turns is still called. The counted pointer keeps the view alive until then.
    m_environment.post([self] {
        if (self->completed_handler)
            self->completed_handler->Invoke(self.Get(), make<NavigationCompleted>().Get());
    });
    return S_OK;
}

inline HRESULT WebView::ExecuteScript(LPCWSTR script, ICoreWebView2ExecuteScriptCompletedHandler*)
{
    executed.push_back(utf8(script));
    // A script that mentions velmoraBeforeClose is taken as the close request and answered with a
    // message from the current page. With answer_close false nothing comes back, so a test can
    // watch how the shell copes with a page that hangs.
    if (m_environment.answer_close && executed.back().find("velmoraBeforeClose") != std::string::npos) {
        ComPtr<WebView> self(this);
        m_environment.post([self] { self->message("velmora-close-settled"); });
    }
    return S_OK;
}

inline HRESULT WebView::PrintToPdf(LPCWSTR path, ICoreWebView2PrintSettings*, ICoreWebView2PrintToPdfCompletedHandler* handler)
{
    ComPtr<ICoreWebView2PrintToPdfCompletedHandler> kept(handler);
    // The path is copied because the caller's pointer is good only for the length of the call,
    // while the job runs later.
    std::wstring const target(path);
    auto const play = m_environment.print;
    m_environment.post([kept, target, play] {
        // The inner block closes the file before the handler is told, so the shell finds all the
        // bytes. On failure no file is written.
        if (play.failure == S_OK) {
            std::ofstream out(std::filesystem::path(target), std::ios::binary | std::ios::trunc);
            out << play.bytes;
        }
        kept->Invoke(play.failure, play.failure == S_OK);
    });
    return S_OK;
}

// The stand-in handed to the shell at the runtime seam.
class StandInRuntime final : public platform::windows::WebViewRuntime {
public:
    explicit StandInRuntime(ComPtr<Environment> environment)
        : environment(std::move(environment))
    {
    }
    // A fixed text that tells the shell a runtime is present; the missing-runtime case is not
    // played here.
    Result<std::string, platform::windows::MissingRuntime> version() override { return std::string("stand-in"); }
    HRESULT create_environment(std::wstring const& folder, ICoreWebView2EnvironmentOptions* options,
        ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* done) override
    {
        user_data_folder = folder;
        options_given = options != nullptr;
        ComPtr<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler> kept(done);
        // Copied to a local so that the job holds the environment itself and does not depend on
        // this object still existing.
        auto environment = this->environment;
        environment->post([kept, environment] { kept->Invoke(S_OK, environment.Get()); });
        return S_OK;
    }
    ComPtr<Environment> environment;
    std::wstring user_data_folder;
    bool options_given = false;
};

} // namespace velmora::test::webview
