#pragma once

#include <QByteArray>

#include <functional>
#include <memory>

namespace telvora {

// Hands text to a writer that runs on a thread of its own, so that a reader at the other end of a pipe
// that stops reading holds up neither the window nor the serial line. What waits for the writer is
// bounded: past the bound, text is left out, and counted, until the reader takes what waits. A write that
// fails (the reader went away) ends the printing for good.
class LinePrinter {
public:
    // Writes all of the text, or says that it could not; it may block for as long as the reader does.
    using Write = std::function<bool(const QByteArray& text)>;
    enum class Flow {
        Flowing,    // everything printed has been handed to the writer
        LeavingOut, // the writer is behind by the bound: what comes now is left out
        Ended,      // a write failed: nothing more is written
    };
    static constexpr qsizetype kMaxWaiting = 1024 * 1024;

    explicit LinePrinter(Write write, qsizetype maxWaiting = kMaxWaiting);
    // Waits a moment for the writer to finish what waits, and no longer: a reader that does not read
    // must not keep the program from ending.
    ~LinePrinter();
    LinePrinter(const LinePrinter&) = delete;
    LinePrinter& operator=(const LinePrinter&) = delete;

    // Queues text (whole lines) for the writer, or leaves it out; the flow as it stands after it.
    Flow print(const QByteArray& text);
    Flow flow() const;
    // How many lines the last spell of LeavingOut left out, once it has ended; 0 before any.
    qsizetype leftOutLastTime() const;

private:
    struct Shared;
    std::shared_ptr<Shared> m_shared;
};

} // namespace telvora
