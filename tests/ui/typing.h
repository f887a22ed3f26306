#pragma once

#include <QString>
#include <QTest>

// Types text into widget key by key; unlike QTest::keyClicks it also types
// characters outside ASCII, as an input method would deliver them.
inline void TypeText(QWidget* widget, const QString& text) {
    for (const QChar c : text) {
        if (c.unicode() < 0x80)
            QTest::keyClick(widget, c.toLatin1());
        else
            QTest::sendKeyEvent(QTest::Click, widget, Qt::Key_unknown, QString(c), Qt::NoModifier);
    }
}
