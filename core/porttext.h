#pragma once

#include <QString>
#include <QStringView>

namespace telvora {

// What the user typed into the port box: the number of a port or the name of one.
struct PortChoice {
    enum class Problem {
        None,
        Empty,      // nothing but blanks
        OutOfRange, // a number, but not of a port: below 1, or beyond a 16-bit signed integer
    };

    Problem problem = Problem::None;
    int number = 0; // the platform's n-th port, when a number was typed
    QString name;   // a device path or a bare port name, when a name was typed

    bool isValid() const { return problem == Problem::None; }
    bool isNumber() const { return isValid() && number > 0; }

    // Blanks around the text are ignored. A decimal number, fraction and sign allowed, is rounded to the
    // nearest whole number, halves to even, and must lie in 1..32767 (full-width digits count as digits);
    // any other text is taken as a name.
    static PortChoice parse(QStringView text);
};

} // namespace telvora
