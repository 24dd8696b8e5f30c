// The floor for B3: a bare QSerialPort reader, set up as the program sets its port up, that reads everything
// and throws it away. A child of bench_cpu: takes what comes until standard input closes, then says how many
// bytes it read. With --gui it runs in a widget application, as the program does, but shows nothing.
//   bench_bare_reader [--gui] PORT

#include <QApplication>
#include <QCoreApplication>
#include <QSerialPort>
#include <QSocketNotifier>

#include <cstdio>
#include <cstring>
#include <memory>
#include <unistd.h>

int main(int argc, char* argv[])
{
    const bool gui = argc > 1 && std::strcmp(argv[1], "--gui") == 0;
    const std::unique_ptr<QCoreApplication> app =
        gui ? std::make_unique<QApplication>(argc, argv) : std::make_unique<QCoreApplication>(argc, argv);
    if (argc < 2 + int(gui)) {
        std::fputs("usage: bench_bare_reader [--gui] PORT\n", stderr);
        return 2;
    }
    QSerialPort port(QString::fromLocal8Bit(argv[1 + int(gui)]));
    if (!port.open(QIODevice::ReadOnly) || !port.setBaudRate(38400) ||
        !port.setDataBits(QSerialPort::Data8) || !port.setParity(QSerialPort::NoParity) ||
        !port.setStopBits(QSerialPort::OneStop) || !port.setFlowControl(QSerialPort::NoFlowControl)) {
        std::fprintf(stderr, "bench_bare_reader: %s\n", qPrintable(port.errorString()));
        return 1;
    }
    qint64 bytes = 0;
    QObject::connect(&port, &QSerialPort::readyRead, [&] { bytes += port.readAll().size(); });

    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, [&] {
        char buffer[64];
        if (::read(STDIN_FILENO, buffer, sizeof buffer) <= 0)
            QCoreApplication::quit();
    });
    std::fputs("ready\n", stdout);
    std::fflush(stdout);
    QCoreApplication::exec();
    std::printf("bytes %lld\n", bytes);
    return 0;
}
