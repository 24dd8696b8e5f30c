#pragma once

// What the benchmarks share: the stream they feed, clocks, statistics and the way they print a figure.

#include <QByteArray>
#include <QList>
#include <QRandomGenerator>
#include <QString>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <unistd.h>

namespace bench {

// The line: 38400 bit/s, 10 bits a character (start, 8 data, stop).
constexpr double kLineRate = 3840.0; // characters a second

using Clock = std::chrono::steady_clock;

inline double secondsSince(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

inline double seconds(Clock::duration d)
{
    return std::chrono::duration<double>(d).count();
}

// CPU time of the calling thread, in seconds.
inline double threadCpuSeconds()
{
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
}

// Resident size of this process, in bytes.
inline qint64 residentBytes()
{
    long pages = 0;
    long resident = 0;
    if (FILE* f = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2)
            resident = 0;
        std::fclose(f);
    }
    return qint64(resident) * sysconf(_SC_PAGESIZE);
}

// One caller-ID block as a receiver sends it: a frame start, the number field second (the field the window
// shows), date and time, a name in Shift_JIS, line ends, the end marker. 60 to 80 bytes.
inline QByteArray realisticBlock(QRandomGenerator& rng)
{
    static const char* const names[] = {
        "\x93\x63\x92\x86\x81\x40\x91\xbe\x98\x59", // 田中　太郎
        "\x8d\xb2\x93\xa1\x81\x40\x89\xd4\x8e\x71", // 佐藤　花子
        "\x83\x65\x83\x8b\x83\x94\x83\x48\x81\x5b", // テルヴォー: the trail byte of ー is '['
        "",
    };
    QByteArray number;
    switch (rng.bounded(8)) {
    case 0:
        number = "P";
        break; // withheld
    case 1:
        number = "O";
        break; // out of area
    case 2:
        number = "C";
        break; // payphone
    case 3:
    case 4:
        number = "090" + QByteArray::number(10000000 + rng.bounded(89999999));
        break;
    default:
        number = "03" + QByteArray::number(10000000 + rng.bounded(89999999));
        break;
    }
    const int month = 1 + rng.bounded(12);
    const int day = 1 + rng.bounded(28);
    QByteArray block = "\x02[FSK]NMBR:" + number + ":DATE " +
                       QByteArray::number(month * 100 + day).rightJustified(4, '0') + " TIME " +
                       QByteArray::number(rng.bounded(24) * 100 + rng.bounded(60)).rightJustified(4, '0') +
                       "\r\nNAME:" + names[rng.bounded(4)] + "\r\n[FSKEND]";
    return block;
}

// The short call the CPU figures are taken with: two lines and the marker, 39 bytes, the number counted on
// from `i` (at the line rate, 98 of them a second fill the line).
inline QByteArray shortBlock(qint64 i)
{
    const qint64 clock = i % 10000;
    return "NMBR:03" + QByteArray::number(10000000 + i % 90000000) + "\r\nDATE1224" +
           QByteArray::number(clock).rightJustified(4, '0') + "\r\n[FSKEND]";
}
constexpr qsizetype kShortBlockLength = 39;

// `count` short calls one after the other.
inline QByteArray shortStream(qint64 count)
{
    QByteArray stream;
    stream.reserve(count * kShortBlockLength);
    for (qint64 i = 0; i < count; ++i)
        stream += shortBlock(i);
    return stream;
}

// How many bytes of a stream of short calls the line has carried `t` seconds in, with a call starting
// every 1/perSecond seconds (or back to back, when that is more than the line carries) and each call's bytes
// going out at the line rate.
inline qsizetype shortBytesDue(double t, double perSecond)
{
    const double period = qMax(1.0 / perSecond, double(kShortBlockLength) / kLineRate);
    const auto calls = qsizetype(std::floor(t / period));
    const double into = t - double(calls) * period;
    return calls * kShortBlockLength + qMin(kShortBlockLength, qsizetype(std::floor(into * kLineRate)));
}

// Realistic blocks one after the other, at least `bytes` long, the same for the same seed.
inline QByteArray realisticStream(qsizetype bytes, quint32 seed = 20261222)
{
    QRandomGenerator rng(seed);
    QByteArray stream;
    stream.reserve(bytes + 128);
    while (stream.size() < bytes)
        stream += realisticBlock(rng);
    return stream;
}

// Printable noise with no line end and no marker: the hardest thing for a text area to take in, one
// paragraph that never ends.
inline QByteArray markerlessNoise(qsizetype bytes, quint32 seed = 7)
{
    QRandomGenerator rng(seed);
    QByteArray noise(bytes, Qt::Uninitialized);
    for (char& c : noise)
        c = char(0x20 + rng.bounded(0x7f - 0x20));
    // "[FSKEND]" by chance, in any case: break it up.
    for (qsizetype at = 0; (at = noise.indexOf('[', at)) >= 0; ++at)
        noise[at] = '(';
    return noise;
}

inline double median(QList<double> v)
{
    if (v.isEmpty())
        return 0;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// The p-th percentile (0..100), nearest rank.
inline double percentile(QList<double> v, double p)
{
    if (v.isEmpty())
        return 0;
    std::sort(v.begin(), v.end());
    const qsizetype rank =
        std::clamp<qsizetype>(qsizetype(std::ceil(p / 100.0 * double(v.size()))), 1, v.size());
    return v[rank - 1];
}

// One line of the results table: "B2  <what>  <figure>  goal: <goal>  [met|MISSED]".
inline void printFigure(const char* id, const QString& what, const QString& figure, const QString& goal,
                        bool met)
{
    std::printf("%-3s %-44s %-36s goal: %-22s %s\n", id, qPrintable(what), qPrintable(figure),
                qPrintable(goal), met ? "met" : "MISSED");
    std::fflush(stdout);
}

// A detail under a figure.
inline void printDetail(const QString& text)
{
    std::printf("      %s\n", qPrintable(text));
    std::fflush(stdout);
}

} // namespace bench
