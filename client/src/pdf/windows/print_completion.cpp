/*
 * Turns the end of a print into a single outcome for the slot: the file's bytes or a failure text.
 * The constructor packs the whole sequence into a run-once body that invoke() sets off, and
 * fail_before_print() settles the slot for renders that never got as far as printing.
 */
#include "pdf/windows/print_completion.hpp"


namespace velmora::pdf::windows {

PrintCompletion::PrintCompletion(std::filesystem::path output_path, std::shared_ptr<PdfResultSlot> slot, std::shared_ptr<OutputFileHolder> holder,
    MessageLookup lookup, ReadWholeFile read)
    : m_body([path = std::move(output_path), slot = std::move(slot), holder = std::move(holder), lookup = std::move(lookup), read = std::move(read)](
                 HResult error_code, bool success) mutable {
        auto outcome = [&] {
            if (!success)
                return PdfOutcome::failure("WebView2 PrintToPdf failed: hr " + render_print_result(error_code, lookup));
            auto bytes = read(path);
            return bytes ? PdfOutcome::pdf(std::move(*bytes)) : PdfOutcome::failure(std::move(bytes).error().text);
        }();
        // deliver() unlocks the slot before the holder is locked.
        slot->deliver(std::move(outcome));
        // The bytes are already in memory and delivered, so nothing needs the file on disk any
        // more.
        holder->release();
        // The completion state goes with the body.
        slot.reset();
        holder.reset();
    })
{
}

HResult PrintCompletion::invoke(HResult error_code, bool success)
{
    m_body(error_code, success);
    return s_ok;
}

void fail_before_print(OutputFile file, PdfResultSlot& slot, std::string text)
{
    file.release();
    slot.deliver(PdfOutcome::failure(std::move(text)));
}

} // namespace velmora::pdf::windows
