// The window names itself to the desktop as its launcher does (one id in the desktop entry's
// file name, AppStream's <id> and <launchable>, the window's class in StartupWMClass), and
// "--help" and "--version" answer before any window, display or application object exists.
#include <QFile>
#include <QRegularExpression>
#include <QTest>

#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app_identity.h"
#include "command_line.h"

using kestrova::gui::AnswerInformationOptions;
using kestrova::gui::kApplicationName;
using kestrova::gui::kDesktopFileId;

namespace {

// A file that can't be opened gives an empty string, the same as an empty file, so callers check
// isEmpty() before matching anything in the text.
QString PackagingFile(const QString& name) {
    QFile file(QStringLiteral(KESTROVA_SOURCE_DIR "/packaging/") + name);
    if (!file.open(QIODevice::ReadOnly)) return {};
    return QString::fromUtf8(file.readAll());
}

// The pattern needs one capture group, whose text is returned. MultilineOption lets ^ and $ match
// at each line's ends, so a key in the middle of a desktop entry is found. Without a match the
// result is empty and fails the comparison with a non-empty id.
QString FirstMatch(const QString& text, const QString& pattern) {
    return QRegularExpression(pattern, QRegularExpression::MultilineOption).match(text).captured(1);
}

struct Answer {
    // Empty when the arguments held no information option and the window should open.
    std::optional<int> status;
    std::string printed;
};

// The arguments start with the program's name, as in main's argv, but no null pointer follows the
// last one: the count alone marks the end.
Answer Answered(std::vector<const char*> arguments) {
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> out(std::tmpfile(), std::fclose);
    Answer answer;
    answer.status = AnswerInformationOptions(static_cast<int>(arguments.size()), arguments.data(), out.get());
    // The answer left the file position at its end; reading from there would return nothing.
    std::rewind(out.get());
    char buffer[4096];
    for (std::size_t got; (got = std::fread(buffer, 1, sizeof buffer, out.get())) > 0;)
        answer.printed.append(buffer, got);
    return answer;
}

}  // namespace

class AppIdentityTest : public QObject {
    Q_OBJECT

private slots:
    void desktopEntryAndMetainfoNameTheWindowsId() {
        const QString id = QString::fromLatin1(kDesktopFileId);
        const QString desktop = PackagingFile(id + QStringLiteral(".desktop"));
        QVERIFY2(!desktop.isEmpty(), "the desktop entry is not named after the window's desktop file id");
        const QString metainfo = PackagingFile(id + QStringLiteral(".metainfo.xml"));
        QVERIFY2(!metainfo.isEmpty(), "the metainfo is not named after the window's desktop file id");
        QCOMPARE(FirstMatch(metainfo, QStringLiteral("<id>([^<]*)</id>")), id);
        QCOMPARE(FirstMatch(metainfo, QStringLiteral("<launchable type=\"desktop-id\">([^<]*)</launchable>")),
                 id + QStringLiteral(".desktop"));
        // X11 docks match this against the window's class, which Qt takes from the application name.
        QCOMPARE(FirstMatch(desktop, QStringLiteral("^StartupWMClass=(.*)$")), QString::fromLatin1(kApplicationName));
    }

    // Qt Test runs the slot of the same name without "_data" once for each row here.
    void informationOptionsAnswerWithoutTheWindow_data() {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<int>("status");  // -1: the window opens
        QTest::addColumn<QString>("printedStart");
        QTest::newRow("Version") << QStringList{"--version"} << 0 << QStringLiteral("kestrova " KESTROVA_VERSION "\n");
        QTest::newRow("Help") << QStringList{"--help"} << 0 << QStringLiteral("Usage: kestrova [OPTION]... [IMAGE]...");
        // An option counts after an image name too, not just as the first argument.
        QTest::newRow("ShortHelpAfterAnImage")
            << QStringList{"disk.img", "-h"} << 0 << QStringLiteral("Usage: kestrova");
        QTest::newRow("ImageOnly") << QStringList{"disk.img"} << -1 << QString();
        QTest::newRow("QtOption") << QStringList{"-platform", "offscreen"} << -1 << QString();
        // "--" ends the options, so the "--help" after it is an image's name.
        QTest::newRow("FileNamedLikeAnOptionAfterDashes") << QStringList{"--", "--help"} << -1 << QString();
    }

    void informationOptionsAnswerWithoutTheWindow() {
        QFETCH(QStringList, arguments);
        QFETCH(int, status);
        QFETCH(QString, printedStart);
        std::vector<std::string> texts{"kestrova"};
        for (const QString& argument : arguments) texts.push_back(argument.toStdString());
        // Pointers are taken only once texts is complete: a later push_back could reallocate it
        // and leave them dangling.
        std::vector<const char*> argv;
        for (const std::string& text : texts) argv.push_back(text.c_str());
        const Answer answer = Answered(argv);
        QCOMPARE(answer.status.value_or(-1), status);
        QVERIFY2(QString::fromStdString(answer.printed).startsWith(printedStart), answer.printed.c_str());
        // An unanswered row has an empty printedStart, which every string starts with, so the
        // check above can't notice stray output.
        if (status == -1) QVERIFY(answer.printed.empty());
    }
};

// The class exists only in this source file, so code elsewhere gets the test through this
// function, as a QObject without a parent.
QObject* NewAppIdentityTest() { return new AppIdentityTest; }

#include "app_identity_test.moc"
