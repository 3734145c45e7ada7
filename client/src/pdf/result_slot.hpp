#pragma once
// The answer of one capture: the whole PDF, or an error text, handed from the
// main thread (or wherever the web view reports) to the waiting flow through
// a shared slot that holds the channel's only sender. Whoever takes the
// sender first sends; later deliveries find the slot empty and are dropped.

#include "pdf/one_shot.hpp"

#include <mutex>
#include <optional>
#include <string>
#include <variant>

namespace velmora::pdf {

class PdfOutcome {
public:
    static PdfOutcome pdf(std::string bytes) { return PdfOutcome(Bytes { std::move(bytes) }); }
    static PdfOutcome failure(std::string text) { return PdfOutcome(Failure { std::move(text) }); }

    bool is_pdf() const { return std::holds_alternative<Bytes>(m_value); }
    std::string const& bytes() const { return std::get<Bytes>(m_value).bytes; }
    std::string const& error_text() const { return std::get<Failure>(m_value).text; }

private:
    struct Bytes {
        std::string bytes;
    };
    struct Failure {
        std::string text;
    };
    explicit PdfOutcome(std::variant<Bytes, Failure> value)
        : m_value(std::move(value))
    {
    }
    std::variant<Bytes, Failure> m_value;
};

class PdfResultSlot {
public:
    explicit PdfResultSlot(OneShotSender<PdfOutcome> sender)
        : m_sender(std::move(sender))
    {
    }

    // Lock, take the sender, send or discard, unlock. Never blocks beyond the
    // lock; a send to a flow that stopped listening is discarded.
    void deliver(PdfOutcome outcome)
    {
        std::lock_guard guard(m_lock);
        auto sender = std::exchange(m_sender, std::nullopt);
        if (sender)
            (void)std::move(*sender).send(std::move(outcome));
    }

private:
    std::mutex m_lock;
    std::optional<OneShotSender<PdfOutcome>> m_sender;
};

} // namespace velmora::pdf
