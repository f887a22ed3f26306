// The window when something fails under it: a list that cannot be written,
// and an operation that ends by an exception.

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QAction>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QLabel>
#include <QTemporaryDir>
#include <QTest>
#include <atomic>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

#include "fleet_window.h"
#include "protocol/clock.h"
#include "qt_test_registry.h"
#include "support/test_secret.h"

using namespace quorvel;

namespace {

// A clock that throws while it is broken, as a fault deep in an operation would.
class BreakableClock final : public Clock {
public:
    // While broken, every time read throws with the text that the window is expected to show after
    // "Internal failure: ". Otherwise it passes the read to a scaled clock built with the window
    // tests' factor.
    std::uint32_t NowMs() override {
        if (broken_)
            throw std::runtime_error("the clock broke");
        return real_.NowMs();
    }
    void Break(bool broken) { broken_ = broken; }

private:
    // Atomic so that Break on the test thread and a read on any other thread do not race.
    std::atomic<bool> broken_ = false;
    test::ScaledClock real_{test::kWindowClockFactor};
};

// A folder no one may write into while this lives: read-only by its mode,
// and for root, which writes whatever the mode, immutable as well.
class ReadOnlyFolder {
public:
    // Mode 0555 removes every write bit, which is enough for any user but root. Root needs the
    // immutable flag as well, so locked_ is false only when running as root and that flag cannot
    // be set.
    explicit ReadOnlyFolder(const QString& path) : path_(path.toStdString()) {
        ::chmod(path_.c_str(), 0555);
        locked_ = ::geteuid() != 0 || SetImmutable(true);
    }
    // The flag is cleared before the mode is restored, so the folder is writable again before its
    // QTemporaryDir, declared earlier and destroyed later, removes it.
    ~ReadOnlyFolder() {
        if (::geteuid() == 0)
            SetImmutable(false);
        ::chmod(path_.c_str(), 0755);
    }
    // Not copyable, so the flag and mode are restored once for each lock.
    ReadOnlyFolder(const ReadOnlyFolder&) = delete;
    ReadOnlyFolder& operator=(const ReadOnlyFolder&) = delete;

    bool Locked() const { return locked_; }

private:
    // Reads the folder's inode flags and changes only the immutable bit before writing them back.
    // It returns true only if the open and both ioctls succeed, and it closes the descriptor on
    // every path after a successful open.
    bool SetImmutable(bool immutable) {
        const int fd = ::open(path_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0)
            return false;
        int flags = 0;
        bool done = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
        if (done) {
            flags = immutable ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
            done = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
        }
        ::close(fd);
        return done;
    }

    std::string path_;
    bool locked_ = false;
};

}  // namespace

class WindowFailuresTest : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void anExportThatCannotBeWrittenSaysWhyAndLeavesNoFile_data();
    void anExportThatCannotBeWrittenSaysWhyAndLeavesNoFile();
    void anOperationEndingByAnExceptionIsReportedAndTheWindowGoesOn();

private:
    // Returns the activity label's text, so a test can check that a failed export leaves it
    // unchanged.
    QString StatusText() const {
        return window_->Main()->findChild<QLabel*>(QStringLiteral("activityLabel"))->text();
    }

    std::optional<test::FleetWindow> window_;
};

// Each test starts with a new window and two running devices, numbered 1 and 3.
void WindowFailuresTest::init() {
    window_.emplace();
    window_->StartFleet({test::NumberedDevice(1), test::NumberedDevice(3)});
}

void WindowFailuresTest::cleanup() {
    window_.reset();
}

void WindowFailuresTest::anExportThatCannotBeWrittenSaysWhyAndLeavesNoFile_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("readOnly");
    // Three ways the target cannot be written: the folder is missing, a plain file stands where a
    // folder should be (created below), or the folder is locked.
    QTest::newRow("a folder that does not exist") << QStringLiteral("missing/fleet.csv") << false;
    QTest::newRow("a file where the folder should be")
        << QStringLiteral("plain/fleet.csv") << false;
    QTest::newRow("a read-only folder") << QStringLiteral("fleet.csv") << true;
}

void WindowFailuresTest::anExportThatCannotBeWrittenSaysWhyAndLeavesNoFile() {
    QFETCH(QString, name);
    QFETCH(bool, readOnly);
    const QTemporaryDir scratch;
    const QString folder = QDir(scratch.path()).absolutePath();
    QFile plain(QDir(folder).filePath(QStringLiteral("plain")));
    QVERIFY(plain.open(QIODevice::WriteOnly));
    std::optional<ReadOnlyFolder> locked;
    if (readOnly) {
        // If the lock cannot be made, the test skips instead of passing on a folder that could
        // still be written.
        locked.emplace(folder);
        if (!locked->Locked())
            QSKIP("this file system has no way to keep root from writing");
    }
    const QString path = folder + QLatin1Char('/') + name;
    window_->Search();
    const QString before = StatusText();
    // The file dialog's queued answer points it at the scratch folder and accepts the name. The
    // references stay valid because the answer is used within the trigger below.
    window_->Dialogs().QueueAnswer([&folder, &name](QDialog& dialog) {
        auto& files = static_cast<QFileDialog&>(dialog);
        files.setDirectory(folder);
        files.selectFile(name);
        dialog.done(QDialog::Accepted);
    });
    window_->Action("mnuExportList")->trigger();

    const std::vector<QString> messages = window_->Messages();
    QCOMPARE(messages.size(), std::size_t{1});
    // The message must start with the full path, followed by a reason that is not empty.
    QVERIFY2(messages[0].startsWith(QStringLiteral("Cannot write %1: ").arg(path)),
             qPrintable(messages[0]));
    // The reason follows, in the system's words.
    QVERIFY(messages[0].size() > QStringLiteral("Cannot write %1: ").arg(path).size());
    QCOMPARE(window_->MessageSeam().Messages()[0].kind, MessageKind::kWarning);
    // No partial file may be left behind.
    QVERIFY(!QFileInfo(path).isFile());
    // Nothing said to be exported.
    QVERIFY(!StatusText().contains(QStringLiteral("exported")));
    QCOMPARE(StatusText(), before);
}

void WindowFailuresTest::anOperationEndingByAnExceptionIsReportedAndTheWindowGoesOn() {
    BreakableClock clock;
    ClientSettings settings;
    settings.devicePort = window_->Fleet().Port();
    // The loopback broadcast address keeps the search on the 127.x devices of the test fleet.
    settings.broadcastAddress = {127, 255, 255, 255};
    window_->Main()->SetClient(
        std::make_unique<ProtocolClient>(test::TestSecret(), settings, clock, nullptr));
    // Breaking the clock before Connect makes the exception come from inside the operation.
    clock.Break(true);
    window_->Dialogs().QueueAnswer(test::TypeAnswer(QStringLiteral("127.0.0.11")));
    window_->Main()->Connecttoadevice1Click();
    QCOMPARE(window_->Messages(), std::vector<QString>{"Internal failure: the clock broke"});
    QCOMPARE(window_->MessageSeam().Messages()[0].kind, MessageKind::kWarning);
    // The failed Connect adds no row.
    QCOMPARE(window_->List()->model()->rowCount(), 0);

    // The window and its worker go on: the next operation runs.
    clock.Break(false);
    window_->Dialogs().QueueAnswer(test::TypeAnswer(QStringLiteral("127.0.0.11")));
    window_->Main()->Connecttoadevice1Click();
    QCOMPARE(window_->Messages().size(), std::size_t{1});
    QCOMPARE(window_->List()->model()->rowCount(), 1);
    // Column 3 holds the device's address.
    QCOMPARE(window_->Cell(0, 3), QStringLiteral("127.0.0.11"));
    // The client goes before the clock it reads.
    window_->Main()->SetClient(nullptr);
}

QUORVEL_QTEST(WindowFailuresTest)
#include "window_failures_test.moc"
