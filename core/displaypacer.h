#pragma once

#include <QtGlobal>

#include <algorithm>

namespace telvora {

// When new text goes on screen. Laying out and painting an area costs far more than taking the text in, so
// while text streams in (a receiver gone wrong, a line at full speed) the display is brought up to date once
// an interval. Text that comes after a quiet spell, as a call does, is shown at once, and so are the first
// few of a quick run, as two calls close together are.
//
// A bucket of updates: it holds up to `burst`, and gains one an interval. Showing takes one; text that finds
// the bucket empty waits for the next. An interval of 0 shows everything at once. Times are in milliseconds
// on any steady clock.
//
// A stream that lasts (streamWaits catch-ups in a row that text waited for) is shown once every two
// intervals for as long as text keeps coming within an interval of the last catch-up: nobody reads a log
// that scrolls by faster, and each catch-up costs as much as a hundred reads.
class DisplayPacer {
public:
    static constexpr int streamWaits = 3;

    DisplayPacer(qint64 intervalMs, int burst) : m_interval(intervalMs), m_burst(burst), m_tokens(burst) {}

    // New text is there at `now`: how long it waits before it is shown (0: show it now).
    qint64 delayAt(qint64 now) const
    {
        if (inStream(now))
            return m_since + 2 * m_interval - now;
        const double missing = 1.0 - tokensAt(now);
        return missing <= 0 ? 0 : qint64(missing * double(m_interval) + 0.999);
    }
    // The display was brought up to date at `now`, for text that had `waited` for it or at once.
    void shownAt(qint64 now, bool waited)
    {
        m_waits = waited ? m_waits + 1 : 0;
        m_tokens = std::max(0.0, tokensAt(now) - 1.0);
        m_since = now;
    }

private:
    bool inStream(qint64 now) const
    {
        return m_interval > 0 && m_waits >= streamWaits && m_since >= 0 && now >= m_since &&
               now - m_since < m_interval;
    }

    double tokensAt(qint64 now) const
    {
        if (m_interval <= 0)
            return 1.0;
        if (m_since < 0)
            return m_tokens;
        const qint64 elapsed = std::max<qint64>(0, now - m_since); // a clock set back gives nothing
        return std::min(double(m_burst), m_tokens + double(elapsed) / double(m_interval));
    }

    qint64 m_interval;
    int m_burst;
    double m_tokens;
    qint64 m_since = -1;
    int m_waits = 0; // catch-ups in a row that text waited for
};

} // namespace telvora
