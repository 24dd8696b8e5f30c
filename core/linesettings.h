#pragma once

#include <QString>
#include <QStringView>

#include <optional>

namespace telvora {

// The line settings of a serial port in the form "speed,parity,data bits,stop bits", as in "38400,N,8,1".
struct LineSettings {
    enum class Parity { None, Even, Odd, Mark, Space };
    enum class StopBits { One, OneAndHalf, Two };

    qint32 baudRate = 9600;
    Parity parity = Parity::None;
    int dataBits = 8;
    StopBits stopBits = StopBits::One;

    // Parses e.g. "38400,N,8,1" or "9600,e,7,1.5". Anything malformed or out of range gives no value and,
    // when error is given, a short English reason for the log.
    static std::optional<LineSettings> parse(QStringView text, QString* error = nullptr);
    QString toString() const;

    friend bool operator==(const LineSettings& a, const LineSettings& b)
    {
        return a.baudRate == b.baudRate && a.parity == b.parity && a.dataBits == b.dataBits &&
               a.stopBits == b.stopBits;
    }
};

} // namespace telvora
