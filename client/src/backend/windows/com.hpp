#pragma once
// COM for the WebView2 backend: ComPtr from MinGW's WRL, and handler objects
// made of a lambda for WebView2's one-method callback interfaces (the SDK's
// own helper needs WRL's implements.h, which MinGW lacks).

#include <WebView2.h>
#include <windows.h>
#include <wrl/client.h>

#include <atomic>
#include <functional>
#include <string>
#include <utility>

namespace velmora::platform::windows {

using Microsoft::WRL::ComPtr;

namespace detail {

template<class Interface, class Method>
class HandlerOf;

template<class Interface, class... Args>
class HandlerOf<Interface, HRESULT (STDMETHODCALLTYPE Interface::*)(Args...)> : public Interface {
public:
    template<class F>
    HandlerOf(IID const& iid, F&& body)
        : m_iid(iid)
        , m_body(std::forward<F>(body))
    {
    }
    virtual ~HandlerOf() = default;

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override
    {
        if (!object)
            return E_POINTER;
        if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, m_iid)) {
            *object = static_cast<Interface*>(this);
            AddRef();
            return S_OK;
        }
        *object = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++m_references; }
    ULONG STDMETHODCALLTYPE Release() override
    {
        auto const left = --m_references;
        if (left == 0)
            delete this;
        return left;
    }
    HRESULT STDMETHODCALLTYPE Invoke(Args... args) override { return m_body(args...); }

private:
    IID const m_iid;
    std::function<HRESULT(Args...)> m_body;
    std::atomic<ULONG> m_references { 1 };
};

} // namespace detail

// A new handler object with one reference, which the ComPtr holds.
template<class Interface, class F>
ComPtr<Interface> make_handler(IID const& iid, F&& body)
{
    ComPtr<Interface> handler;
    handler.Attach(new detail::HandlerOf<Interface, decltype(&Interface::Invoke)>(iid, std::forward<F>(body)));
    return handler;
}

#define VELMORA_HANDLER(Interface, ...) ::velmora::platform::windows::make_handler<Interface>(IID_##Interface, __VA_ARGS__)

// A string WebView2 allocated with CoTaskMemAlloc, as UTF-8; freed here.
std::string take_co_string(LPWSTR text);

} // namespace velmora::platform::windows
