// The browser process on Windows: the browser and everything it starts run in
// a job object, so a bound that runs out (or the end of the call) ends the
// whole tree; both output streams are drained on threads of their own.
#include "pdf/browser_process.hpp"
#include "pdf/file_urls.hpp"
#include "pdf/temp_items.hpp"
#include "pdf/windows/command_line.hpp"
#include "pdf/windows/win_text.hpp"

#include "text/os_error.hpp"

#include <windows.h>

#include <fstream>
#include <thread>

namespace velmora::pdf::browser_process {

namespace {

class Handle {
public:
    Handle() = default;
    explicit Handle(HANDLE handle)
        : m_handle(handle)
    {
    }
    Handle(Handle&& other) noexcept
        : m_handle(std::exchange(other.m_handle, nullptr))
    {
    }
    Handle& operator=(Handle&& other) noexcept
    {
        reset();
        m_handle = std::exchange(other.m_handle, nullptr);
        return *this;
    }
    ~Handle() { reset(); }
    HANDLE get() const { return m_handle; }
    void reset()
    {
        if (m_handle != nullptr && m_handle != INVALID_HANDLE_VALUE)
            ::CloseHandle(std::exchange(m_handle, nullptr));
    }

private:
    HANDLE m_handle = nullptr;
};

std::string last_error_text()
{
    return text::os_error_text(windows::last_error());
}

// The child's end inheritable, ours not.
bool make_pipe(Handle& ours, Handle& theirs)
{
    SECURITY_ATTRIBUTES inherit { sizeof inherit, nullptr, TRUE };
    HANDLE read = nullptr;
    HANDLE write = nullptr;
    if (!::CreatePipe(&read, &write, &inherit, 0))
        return false;
    ours = Handle(read);
    theirs = Handle(write);
    return ::SetHandleInformation(read, HANDLE_FLAG_INHERIT, 0) != FALSE;
}

void drain(HANDLE pipe, std::string* into)
{
    char buffer[16384];
    DWORD count = 0;
    while (::ReadFile(pipe, buffer, sizeof buffer, &count, nullptr) && count > 0) {
        if (into != nullptr)
            into->append(buffer, count);
    }
}

} // namespace

// Starts the browser in a new job, standard input from NUL, both output
// streams drained together, and waits at most `limit`; then the whole job
// is ended. The error is the system's text.
Result<BrowserEnd, std::string> run(std::string const& program, std::vector<std::string> const& arguments, std::chrono::milliseconds limit)
{
    Handle out_read, out_write, err_read, err_write;
    if (!make_pipe(out_read, out_write) || !make_pipe(err_read, err_write))
        return last_error_text();
    SECURITY_ATTRIBUTES inherit { sizeof inherit, nullptr, TRUE };
    Handle null_input(::CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, OPEN_EXISTING, 0, nullptr));
    if (null_input.get() == INVALID_HANDLE_VALUE)
        return last_error_text();

    // Closing the job (on every way out) ends whatever is still in it.
    Handle job(::CreateJobObjectW(nullptr, nullptr));
    if (job.get() == nullptr)
        return last_error_text();
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits {};
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    if (!::SetInformationJobObject(job.get(), JobObjectExtendedLimitInformation, &limits, sizeof limits))
        return last_error_text();

    // Only these three cross over, not handles another thread is passing to its own child.
    HANDLE inherited[] = { null_input.get(), out_write.get(), err_write.get() };
    SIZE_T size = 0;
    ::InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
    std::vector<unsigned char> attribute_buffer(size);
    auto* attributes = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(attribute_buffer.data());
    if (!::InitializeProcThreadAttributeList(attributes, 1, 0, &size))
        return last_error_text();
    struct ListEnd {
        LPPROC_THREAD_ATTRIBUTE_LIST list;
        ~ListEnd() { ::DeleteProcThreadAttributeList(list); }
    } list_end { attributes };
    if (!::UpdateProcThreadAttribute(attributes, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherited, sizeof inherited, nullptr, nullptr))
        return last_error_text();

    STARTUPINFOEXW startup {};
    startup.StartupInfo.cb = sizeof startup;
    startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    startup.StartupInfo.hStdInput = null_input.get();
    startup.StartupInfo.hStdOutput = out_write.get();
    startup.StartupInfo.hStdError = err_write.get();
    startup.lpAttributeList = attributes;
    std::wstring line = windows::wide(windows::command_line(program, arguments));
    PROCESS_INFORMATION info {};
    // Suspended until it is in the job, so nothing it starts escapes it.
    if (!::CreateProcessW(windows::wide(program).c_str(), line.data(), nullptr, nullptr, TRUE, CREATE_SUSPENDED | EXTENDED_STARTUPINFO_PRESENT,
            nullptr, nullptr, &startup.StartupInfo, &info))
        return last_error_text();
    Handle process(info.hProcess);
    Handle thread(info.hThread);
    if (!::AssignProcessToJobObject(job.get(), process.get())) {
        std::string error = last_error_text();
        ::TerminateProcess(process.get(), 1);
        return error;
    }
    ::ResumeThread(thread.get());
    out_write.reset();
    err_write.reset();
    null_input.reset();

    BrowserEnd end;
    std::thread out_reader(drain, out_read.get(), nullptr);
    std::thread err_reader(drain, err_read.get(), &end.stderr_bytes);
    DWORD waited = ::WaitForSingleObject(process.get(), static_cast<DWORD>(std::min<long long>(limit.count(), INFINITE - 1)));
    if (waited == WAIT_OBJECT_0) {
        DWORD code = 0;
        if (::GetExitCodeProcess(process.get(), &code))
            end.exit_code = static_cast<int>(code);
        // Helpers that keep the pipes open get a moment; then the job goes.
        auto linger_until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
        JOBOBJECT_BASIC_ACCOUNTING_INFORMATION accounting {};
        while (std::chrono::steady_clock::now() < linger_until
            && ::QueryInformationJobObject(job.get(), JobObjectBasicAccountingInformation, &accounting, sizeof accounting, nullptr)
            && accounting.ActiveProcesses > 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
    } else {
        end.timed_out = true;
    }
    // Nothing of the browser's tree outlives the call; its pipes close with it.
    ::TerminateJobObject(job.get(), 1);
    ::WaitForSingleObject(process.get(), 5000);
    // Every holder of the pipes' writing ends was in the job (it allows no
    // breakaway), so the readers now see the end of both streams.
    out_reader.join();
    err_reader.join();
    if (waited != WAIT_OBJECT_0 && waited != WAIT_TIMEOUT)
        return last_error_text();
    return end;
}

bool starts_like_pdf(std::filesystem::path const& path)
{
    std::ifstream file(path, std::ios::binary);
    char head[5] = {};
    file.read(head, sizeof head);
    return file.gcount() == static_cast<std::streamsize>(sizeof head) && looks_like_pdf(std::string_view(head, sizeof head));
}

bool exists(std::string const& candidate)
{
    return ::GetFileAttributesW(windows::wide(candidate).c_str()) != INVALID_FILE_ATTRIBUTES;
}

Result<std::string, ErrorText> page_url(std::filesystem::path const& page)
{
    return windows_fallback_file_url(windows::utf8(page.native()));
}

std::string argument_path(std::filesystem::path const& path)
{
    return windows::utf8(path.native());
}

bool needs_no_sandbox()
{
    return false;
}

} // namespace velmora::pdf::browser_process
