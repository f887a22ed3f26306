// The device list's model on its own: how a device that did not answer the
// last search looks, and what its tooltip says, against a set clock.

#include "ui/device_list_model.h"

#include <QFont>
#include <QGuiApplication>
#include <QPalette>
#include <QTest>
#include <chrono>
#include <vector>

#include "frontend/operator_messages.h"
#include "qt_test_registry.h"
#include "ui/text_contrast.h"

using quorvel::DeviceSnapshot;

namespace {

// One refresh of the list: when (seconds after the start), and what the
// table then says of the device under test.
// heard: the device answered the last search; else that search asked it
// and did not hear it.
struct Step {
    qint64 atSeconds;
    bool heard;
    std::uint32_t replies;
};

DeviceSnapshot Device(std::uint8_t macTail, bool heard, std::uint32_t replies) {
    DeviceSnapshot device;
    device.mac = {0x02, 0x51, 0, 0, 0, macTail};
    device.address = {10, 0, 0, 7};
    device.recordAddress = device.address;
    device.answered = heard;
    device.silent = !heard;
    device.replies = replies;
    return device;
}

}  // namespace

class DeviceListModelTest : public QObject {
    Q_OBJECT

private slots:
    void aSilentDeviceIsGreyedAndSaysWhenItLastAnswered();
    void aSilentDeviceReadsWellOnAnyPalette();
    void aDeviceOnlyTheWatchRemembersStaysGreyedSayingWhenItWasLastSeen();
};

void DeviceListModelTest::aSilentDeviceIsGreyedAndSaysWhenItLastAnswered() {
    const QDateTime start(QDate(2026, 12, 16), QTime(14, 3, 12));
    const QString silent = QStringLiteral("Did not answer the last search");
    const DeviceSnapshot neighbour = Device(9, true, 1);
    const std::vector<quorvel::MacBytes> sharing{Device(1, true, 1).mac, neighbour.mac};
    const QString sharedText =
        QString::fromStdString(quorvel::SharedAddressMessage(neighbour.address, sharing));
    struct Case {
        const char* what;
        std::vector<Step> steps;
        bool sharesAddress;
        QString tooltip;  // empty: none, and not greyed
    };
    const Case cases[] = {
        {"answered", {{0, true, 1}}, false, {}},
        {"answered again after being silent",
         {{0, true, 1}, {60, false, 1}, {120, true, 2}},
         false,
         {}},
        {"silent, last heard today",
         {{0, true, 1}, {3600, false, 1}},
         false,
         silent + QStringLiteral("; last answered at 14:03:12")},
        {"silent, last heard another day",
         {{0, true, 1}, {86400, false, 1}},
         false,
         silent + QStringLiteral("; last answered on 2026-12-16 at 14:03:12")},
        {"silent, the time of its latest reply",
         {{0, true, 1}, {300, true, 3}, {400, true, 3}, {3600, false, 3}},
         false,
         silent + QStringLiteral("; last answered at 14:08:12")},
        {"silent since this list first saw it", {{0, false, 4}, {60, false, 4}}, false, silent},
        {"sharing an address, answered", {{0, true, 1}}, true, sharedText},
        {"sharing an address, silent",
         {{0, true, 1}, {60, false, 1}},
         true,
         silent + QStringLiteral("; last answered at 14:03:12\n") + sharedText},
    };
    const QColor greyed = DeviceListModel::SilentTextColour(QGuiApplication::palette());
    for (const Case& test : cases) {
        DeviceListModel model;
        QDateTime now;
        model.SetWallClock([&now] { return now; });
        for (const Step& step : test.steps) {
            now = start.addSecs(step.atSeconds);
            std::vector<DeviceSnapshot> devices{Device(1, step.heard, step.replies)};
            if (test.sharesAddress)
                devices.push_back(neighbour);
            model.Refresh(devices);
        }
        for (int column = 0; column < DeviceListModel::kColumnCount; ++column) {
            const QModelIndex cell = model.index(0, column);
            QVERIFY2(cell.data(Qt::ToolTipRole).toString() == test.tooltip,
                     qPrintable(QStringLiteral("%1: %2").arg(
                         test.what, cell.data(Qt::ToolTipRole).toString())));
            const QVariant foreground = cell.data(Qt::ForegroundRole);
            const bool isGreyed = test.tooltip.startsWith(silent);
            QVERIFY2(isGreyed ? foreground.value<QColor>() == greyed : !foreground.isValid(),
                     test.what);
            // Not by colour alone: in italics, in whatever font the view has.
            const QVariant font = cell.data(Qt::FontRole);
            QVERIFY2(isGreyed ? font.value<QFont>().italic() &&
                                    font.value<QFont>().resolveMask() == QFont::StyleResolved
                              : !font.isValid(),
                     test.what);
        }
    }
}

// Devices the table no longer holds that a watch over the fleet remembers,
// unheard: kept in their rows, greyed, saying since when; one the table
// holds again is shown as the table says.
void DeviceListModelTest::aDeviceOnlyTheWatchRemembersStaysGreyedSayingWhenItWasLastSeen() {
    const QDateTime now(QDate(2026, 12, 18), QTime(9, 30, 0));
    const auto seenAt = [](const QDateTime& time) {
        return quorvel::WallTime(std::chrono::milliseconds(time.toMSecsSinceEpoch()));
    };
    const QString mayBeGone =
        QStringLiteral("\nIt may be gone: commands wait until a search hears it again");
    struct Case {
        const char* what;
        QDateTime lastSeen;
        int misses;
        bool vanished;
        QString tooltip;
    };
    const Case cases[] = {
        {"missed once", now.addSecs(-300), 1, false,
         QStringLiteral("Not heard by the last search; last seen at 09:25:00") + mayBeGone},
        {"missed twice, last seen yesterday", now.addDays(-1), 2, false,
         QStringLiteral("Not heard by the last 2 searches; last seen on 2026-12-17 at 09:30:00") +
             mayBeGone},
        {"vanished", now.addSecs(-900), quorvel::kVanishAfterMisses, true,
         QStringLiteral("Vanished: not heard by 3 searches in a row; last seen at 09:15:00") +
             mayBeGone},
    };
    for (const Case& test : cases) {
        DeviceListModel model;
        model.SetWallClock([&now] { return now; });
        const DeviceSnapshot gone = Device(1, true, 1);
        DeviceSnapshot staying = Device(2, true, 1);
        staying.address = staying.recordAddress = {10, 0, 0, 8};
        model.Refresh(std::vector<DeviceSnapshot>{gone, staying});
        quorvel::WatchedDevice watched;
        watched.device = gone;
        watched.lastSeen = seenAt(test.lastSeen);
        watched.misses = test.misses;
        watched.vanished = test.vanished;
        model.Refresh(std::vector<DeviceSnapshot>{staying}, std::vector{watched});
        QCOMPARE(model.rowCount(), 2);
        QCOMPARE(model.RowOf(gone.mac), 0);
        QVERIFY2(model.Unheard(0), test.what);
        QCOMPARE(model.index(0, 0).data(Qt::ToolTipRole).toString(), test.tooltip);
        QVERIFY2(model.index(0, 0).data(Qt::FontRole).value<QFont>().italic(), test.what);
        QCOMPARE(model.UnheardCount(), 1);
        QCOMPARE(model.VanishedCount(), test.vanished ? 1 : 0);

        // Heard again: the table's row, not greyed.
        model.Refresh(std::vector<DeviceSnapshot>{gone, staying}, std::vector{watched});
        QVERIFY2(!model.Unheard(0), test.what);
        QVERIFY2(!model.index(0, 0).data(Qt::ToolTipRole).isValid(), test.what);
        QCOMPARE(model.UnheardCount(), 0);
    }
}

// A silent device's text against the list's background: at least 4.5:1,
// and still unlike the text of a device that answers, in light and dark
// palettes whose greyed text is too faint, and in one whose greyed text
// already reads well (kept as it is).
void DeviceListModelTest::aSilentDeviceReadsWellOnAnyPalette() {
    struct Case {
        const char* what;
        QColor text;
        QColor base;
        QColor greyed;
    };
    const Case cases[] = {
        {"the application's", QGuiApplication::palette().color(QPalette::Text),
         QGuiApplication::palette().color(QPalette::Base),
         QGuiApplication::palette().color(QPalette::Disabled, QPalette::Text)},
        {"light, light grey greyed", Qt::black, Qt::white, QColor(0xbe, 0xbe, 0xbe)},
        {"light, blue text", QColor(0, 0, 0x80), QColor(0xff, 0xff, 0xe0),
         QColor(0xd0, 0xd0, 0xff)},
        {"dark", Qt::white, QColor(0x20, 0x20, 0x20), QColor(0x50, 0x50, 0x50)},
        {"greyed that reads well", Qt::black, Qt::white, QColor(0x59, 0x59, 0x59)},
    };
    for (const Case& test : cases) {
        QPalette palette;
        palette.setColor(QPalette::Active, QPalette::Text, test.text);
        palette.setColor(QPalette::Active, QPalette::Base, test.base);
        palette.setColor(QPalette::Disabled, QPalette::Text, test.greyed);
        const QColor silent = DeviceListModel::SilentTextColour(palette);
        const double contrast = ContrastRatio(silent, test.base);
        QVERIFY2(contrast >= DeviceListModel::kSilentContrast,
                 qPrintable(QStringLiteral("%1: %2").arg(test.what).arg(contrast)));
        // Still fainter than the text of a device that answers.
        QVERIFY2(contrast < ContrastRatio(test.text, test.base), test.what);
        if (ContrastRatio(test.greyed, test.base) >= DeviceListModel::kSilentContrast)
            QCOMPARE(silent, test.greyed);
    }
    // The ratio itself, at its ends and for light grey on white.
    QCOMPARE(ContrastRatio(Qt::black, Qt::white), 21.0);
    QCOMPARE(ContrastRatio(Qt::white, Qt::white), 1.0);
    QVERIFY(qAbs(ContrastRatio(QColor(0xbe, 0xbe, 0xbe), Qt::white) - 1.86) < 0.01);
}

QUORVEL_QTEST(DeviceListModelTest)
#include "device_list_model_test.moc"
