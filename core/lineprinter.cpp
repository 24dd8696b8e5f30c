#include "lineprinter.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <utility>

namespace telvora {

// Everything the writer's thread uses lives here, so that a thread still blocked in a write when the
// printer goes away touches nothing that has gone.
struct LinePrinter::Shared {
    Write write;
    qsizetype maxWaiting = 0;

    mutable std::mutex mutex;
    std::condition_variable wake;     // text waits, or the printer is going
    std::condition_variable finished; // the thread is done
    QByteArray waiting;
    Flow flow = Flow::Flowing;
    qsizetype leftOut = 0;         // lines, in the spell of LeavingOut under way
    qsizetype leftOutLastTime = 0; // in the one before
    bool going = false;
    bool done = false;

    // The writer's thread: takes what waits, writes it without the lock held.
    void run()
    {
        std::unique_lock lock(mutex);
        for (;;) {
            wake.wait(lock, [this] { return going || !waiting.isEmpty(); });
            if (waiting.isEmpty() || flow == Flow::Ended)
                break;
            const QByteArray text = std::exchange(waiting, QByteArray());
            lock.unlock();
            const bool written = write(text);
            lock.lock();
            if (!written) {
                flow = Flow::Ended;
                waiting.clear();
                break;
            }
        }
        done = true;
        finished.notify_all();
    }
};

LinePrinter::LinePrinter(Write write, qsizetype maxWaiting) : m_shared(std::make_shared<Shared>())
{
    m_shared->write = std::move(write);
    m_shared->maxWaiting = maxWaiting;
    std::thread([shared = m_shared] { shared->run(); }).detach();
}

LinePrinter::~LinePrinter()
{
    std::unique_lock lock(m_shared->mutex);
    m_shared->going = true;
    m_shared->wake.notify_all();
    // What waits is written if the reader takes it within the moment; otherwise the thread is left to
    // end with the program, with the shared state it holds.
    m_shared->finished.wait_for(lock, std::chrono::seconds(2), [this] { return m_shared->done; });
}

LinePrinter::Flow LinePrinter::print(const QByteArray& text)
{
    Shared& s = *m_shared;
    const std::lock_guard lock(s.mutex);
    // The transitions of the flow, but for the writer's failure, are here.
    switch (s.flow) {
    case Flow::Ended:
        return s.flow;
    case Flow::Flowing:
        // A text longer than the bound is still taken when nothing waits: it would never fit otherwise.
        if (!s.waiting.isEmpty() && s.waiting.size() + text.size() > s.maxWaiting) {
            s.flow = Flow::LeavingOut;
            s.leftOut = text.count('\n');
            return s.flow;
        }
        break;
    case Flow::LeavingOut:
        // The writer must have taken what waited before text flows again, so that what the reader gets
        // resumes at a whole spell's end, not in between.
        if (!s.waiting.isEmpty()) {
            s.leftOut += text.count('\n');
            return s.flow;
        }
        s.flow = Flow::Flowing;
        s.leftOutLastTime = std::exchange(s.leftOut, 0);
        break;
    }
    s.waiting += text;
    s.wake.notify_one();
    return s.flow;
}

LinePrinter::Flow LinePrinter::flow() const
{
    const std::lock_guard lock(m_shared->mutex);
    return m_shared->flow;
}

qsizetype LinePrinter::leftOutLastTime() const
{
    const std::lock_guard lock(m_shared->mutex);
    return m_shared->leftOutLastTime;
}

} // namespace telvora
