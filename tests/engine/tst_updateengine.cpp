#include "banner.h"
#include "configuration.h"
#include "filelock.h"
#include "installedrecord.h"
#include "mirrors.h"
#include "testfiles.h"
#include "testhttpserver.h"
#include "testspies.h"
#include "updateengine.h"
#include "updateinidata.h"

#include <QDir>
#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

#include <unistd.h>

namespace {

const qint32 targetVersion = 7;
const QString planted = QStringLiteral("planted.txt");

void writeUpdateIni(const QString& proxy)
{
    QFile::remove(Configuration::getAppRootFilePath(QStringLiteral("update.ini")));
    QSettings settings(
        Configuration::getAppRootFilePath(QStringLiteral("update.ini")), QSettings::IniFormat);
    settings.setValue(QStringLiteral("update/proxy"), proxy);
}

} // namespace

// The engine against the files of a real installation root (this test's own) and a temp
// directory of its own; the whole run is tested in tests/e2e.
class TestUpdateEngine : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();
    void sessionRecord_data();
    void sessionRecord();
    void abandonedSessions_data();
    void abandonedSessions();
    void missingMirrorList();
    void userCancelKeepsTheSession();
    void olderTarget_data();
    void olderTarget();
    void proxy_data();
    void proxy();
    void bannerDownload_data();
    void bannerDownload();
    void bannerQueryNeedsSignedVersionList_data();
    void bannerQueryNeedsSignedVersionList();

private:
    QTemporaryDir tmp;
    std::unique_ptr<QTemporaryDir> elsewhere;
    std::unique_ptr<Configuration> configuration;
};

void TestUpdateEngine::initTestCase()
{
    QVERIFY(tmp.isValid());
    // The session directories and the temporary-arguments file go to a folder of this test.
    qputenv("TMPDIR", QFile::encodeName(tmp.path()));
    QCOMPARE(QDir::tempPath(), tmp.path());
}

void TestUpdateEngine::init()
{
    elsewhere = std::make_unique<QTemporaryDir>(
        QDir::cleanPath(QDir::currentPath() + QStringLiteral("/elsewhere-XXXXXX")));
    writeUpdateIni(QString());
    QVERIFY(TestFiles::write(
        Configuration::getAppRootFilePath(QStringLiteral("mirrors.ini")), "[mirrors]\nsize=0\n"));
    configuration = std::make_unique<Configuration>();
    configuration->clientType = QStringLiteral("client_test");
    configuration->clientVersion = targetVersion;
}

void TestUpdateEngine::cleanup()
{
    configuration.reset();
    elsewhere.reset();
    QFile::remove(Configuration::getAppRootFilePath(QStringLiteral("update.ini")));
    QFile::remove(Configuration::getAppRootFilePath(QStringLiteral("mirrors.ini")));
    // Planted by the row whose record names a relative path.
    QDir(QDir::currentPath() + QStringLiteral("/corvanta_temp_42")).removeRecursively();
    for (const QString& entry :
        QDir(tmp.path())
            .entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System | QDir::Hidden)) {
        const QString path = tmp.path() + QLatin1Char('/') + entry;
        if (QFileInfo(path).isSymLink() || QFileInfo(path).isFile())
            QFile::remove(path);
        else
            QDir(path).removeRecursively();
    }
}

void TestUpdateEngine::sessionRecord_data()
{
    QTest::addColumn<QString>("recorded"); // how the recorded directory is made
    QTest::addColumn<qint32>("recordedVersion");
    QTest::addColumn<QString>("firstMessage"); // %1: the recorded directory
    QTest::addColumn<bool>("resumed");
    QTest::addColumn<bool>("removed");

    const QString ignored = QStringLiteral("Session record ignored: %1 is not a session directory "
                                           "of the updater; nothing was removed");
    QTest::newRow("same version resumes")
        << "session" << targetVersion << "Previous update session for v. 7 found" << true << false;
    QTest::newRow("other version is cleaned up")
        << "session" << 6 << "Cleanup previous session (v. 6, %1) files..." << false << true;
    QTest::newRow("outside the temp dir") << "elsewhere" << 6 << ignored << false << false;
    QTest::newRow("link in the temp dir") << "link" << 6 << ignored << false << false;
    QTest::newRow("relative path") << "relative" << 6 << ignored << false << false;
    QTest::newRow("through a dot-dot") << "dotdot" << 6 << ignored << false << false;
    QTest::newRow("name without digits")
        << "nodigits" << targetVersion << ignored << false << false;
    QTest::newRow("another user's directory") << "foreign" << 6 << ignored << false << false;
}

// Only a session directory of this updater is ever resumed, emptied or removed: a stale or
// edited record can name any directory, and neither initialize() nor cleanup() may touch it.
void TestUpdateEngine::sessionRecord()
{
    QFETCH(QString, recorded);
    QFETCH(qint32, recordedVersion);
    QFETCH(QString, firstMessage);
    QFETCH(bool, resumed);
    QFETCH(bool, removed);
    if (recorded == QLatin1String("foreign") && ::geteuid() != 0)
        QSKIP("only root can give a directory to another user");

    const QString sessionName = QStringLiteral("corvanta_temp_42");
    QString dir = tmp.path() + QLatin1Char('/') + sessionName; // what the record names
    QString content = dir; // where the planted file lies
    if (recorded == QLatin1String("elsewhere")) {
        dir = content = elsewhere->path() + QLatin1Char('/') + sessionName;
    } else if (recorded == QLatin1String("link")) {
        content = elsewhere->path();
        QVERIFY(QFile::link(content, dir));
    } else if (recorded == QLatin1String("relative")) {
        dir = sessionName;
        content = QDir::currentPath() + QLatin1Char('/') + sessionName;
    } else if (recorded == QLatin1String("dotdot")) {
        // Reads as a session directory once ".." is folded away, but leads through a link.
        content = elsewhere->path() + QStringLiteral("/a/") + sessionName;
        QVERIFY(QDir().mkpath(elsewhere->path() + QStringLiteral("/a/b")));
        QVERIFY(QFile::link(
            elsewhere->path() + QStringLiteral("/a/b"), tmp.path() + QStringLiteral("/hop")));
        dir = tmp.path() + QStringLiteral("/hop/../") + sessionName;
    } else if (recorded == QLatin1String("nodigits")) {
        dir = content = tmp.path() + QStringLiteral("/corvanta_temp_x");
    }
    QVERIFY(TestFiles::write(content + QLatin1Char('/') + planted, "not the updater's"));
    QVERIFY(TestFiles::write(content + QStringLiteral("/sub/") + planted, "nor this"));
    if (recorded == QLatin1String("foreign"))
        QCOMPARE(::chown(QFile::encodeName(dir).constData(), 65534, 65534), 0);
    UpdateIniData::modify(recordedVersion, dir, configuration->clientType);
    QVERIFY(UpdateIniData::get(nullptr, nullptr, nullptr));
    QVERIFY(TestFiles::write(Configuration::tempArgsFileName(), "client_test\n7\n"));

    UpdateEngine engine(*configuration, nullptr);
    QSignalSpy messages(&engine, &UpdateEngine::message);
    QSignalSpy fatal(&engine, &UpdateEngine::fatalError);
    QVERIFY(engine.initialize());
    QCOMPARE(engine.state, UpdateEngine::Initialized);
    QCOMPARE(fatal.count(), 0);

    QStringList expected { firstMessage.arg(dir) };
    if (removed)
        expected << QStringLiteral("Ok");
    QCOMPARE(TestSpies::texts(messages), expected);
    QCOMPARE(QFileInfo::exists(content + QStringLiteral("/sub/") + planted), !removed);
    QCOMPARE(QFileInfo::exists(content), !removed);
    if (resumed) {
        QCOMPARE(configuration->tempDir, dir);
    } else {
        QCOMPARE(configuration->tempDir, tmp.path() + QStringLiteral("/corvanta_temp_0"));
        QVERIFY(QFileInfo(configuration->tempDir).isDir());
    }
    qint32 version = 0;
    QString type;
    QString recordedDir;
    QVERIFY(UpdateIniData::get(&version, &type, &recordedDir));
    QCOMPARE(version, targetVersion);
    QCOMPARE(recordedDir, configuration->tempDir);

    // The clean-up after a successful run: the session goes, and so does the arguments file.
    messages.clear();
    engine.cleanup();
    QCOMPARE(TestSpies::texts(messages),
        QStringList({ QStringLiteral("Remove temporary files..."),
            QStringLiteral("Temporary files removed.") }));
    QVERIFY(!QFileInfo::exists(configuration->tempDir));
    QVERIFY(!UpdateIniData::get(nullptr, nullptr, nullptr));
    QVERIFY(!QFileInfo::exists(Configuration::tempArgsFileName()));

    // The same record at the end of a run: nothing of it is removed either.
    if (!removed && !resumed) {
        UpdateIniData::modify(targetVersion, dir, configuration->clientType);
        engine.cleanup();
        QVERIFY(QFileInfo::exists(content + QStringLiteral("/sub/") + planted));
        QVERIFY(QFileInfo::exists(content + QLatin1Char('/') + planted));
        QVERIFY(!UpdateIniData::get(nullptr, nullptr, nullptr));
    }
}

void TestUpdateEngine::abandonedSessions_data()
{
    // Each entry "kind:name" in the temp directory; kinds: "session" (a directory as a run
    // leaves it), "live" (the same, locked by a live run), "foreign" (another user's), "links"
    // (a session holding links to a folder and a file elsewhere), "link" (a link to a folder
    // elsewhere), "file".
    QTest::addColumn<QStringList>("entries");
    QTest::addColumn<QString>("resumed"); // the name the session record gives for this version
    QTest::addColumn<QStringList>("kept");

    // Kept entries never take the name 0: the fresh session of the run would fill it.
    QTest::newRow("left by killed runs")
        << QStringList { "session:corvanta_temp_0", "session:corvanta_temp_3" } << QString()
        << QStringList();
    QTest::newRow("the resumed one stays")
        << QStringList { "session:corvanta_temp_0", "session:corvanta_temp_5" } << "corvanta_temp_5"
        << QStringList { "corvanta_temp_5" };
    QTest::newRow("a live run's stays")
        << QStringList { "live:corvanta_temp_2", "session:corvanta_temp_1" } << QString()
        << QStringList { "corvanta_temp_2" };
    QTest::newRow("another user's stays") << QStringList { "foreign:corvanta_temp_4" } << QString()
                                          << QStringList { "corvanta_temp_4" };
    QTest::newRow("links inside are not followed")
        << QStringList { "links:corvanta_temp_6" } << QString()
        << QStringList { "corvanta_temp_6" };
    QTest::newRow("not a directory of ours")
        << QStringList { "link:corvanta_temp_7", "file:corvanta_temp_8", "session:corvanta_temp_x",
               "session:corvanta_temp_2.old", "session:other_temp_3" }
        << QString()
        << QStringList { "corvanta_temp_7", "corvanta_temp_8", "corvanta_temp_x",
               "corvanta_temp_2.old", "other_temp_3" };
}

// A run killed or failed before its session was recorded leaves a directory that no record
// names; the next start removes it, and nothing that is not such a leftover.
void TestUpdateEngine::abandonedSessions()
{
    QFETCH(QStringList, entries);
    QFETCH(QString, resumed);
    QFETCH(QStringList, kept);

    const QString outside = elsewhere->path() + QStringLiteral("/outside");
    QVERIFY(TestFiles::write(outside + QLatin1Char('/') + planted, "not the updater's"));
    std::vector<std::unique_ptr<FileLock>> liveRuns;
    for (const QString& entry : entries) {
        const QString kind = entry.section(QLatin1Char(':'), 0, 0);
        const QString path = tmp.path() + QLatin1Char('/') + entry.section(QLatin1Char(':'), 1);
        if (kind == QLatin1String("foreign") && ::geteuid() != 0)
            QSKIP("only root can give a directory to another user");
        if (kind == QLatin1String("link")) {
            QVERIFY(QFile::link(outside, path));
            continue;
        }
        if (kind == QLatin1String("file")) {
            QVERIFY(TestFiles::write(path, "a file"));
            continue;
        }
        QVERIFY(TestFiles::write(path + QStringLiteral("/sub/") + planted, "downloaded"));
        if (kind == QLatin1String("live")) {
            liveRuns.push_back(std::make_unique<FileLock>(Configuration::sessionLockPath(path)));
            QCOMPARE(liveRuns.back()->tryLock(), FileLock::Locked);
        } else if (kind == QLatin1String("foreign")) {
            QCOMPARE(::chown(QFile::encodeName(path).constData(), 65534, 65534), 0);
        } else if (kind == QLatin1String("links")) {
            QVERIFY(QFile::link(outside, path + QStringLiteral("/sub/folder")));
            QVERIFY(
                QFile::link(outside + QLatin1Char('/') + planted, path + QStringLiteral("/file")));
        }
    }
    if (!resumed.isEmpty())
        UpdateIniData::modify(
            targetVersion, tmp.path() + QLatin1Char('/') + resumed, configuration->clientType);

    UpdateEngine engine(*configuration, nullptr);
    QSignalSpy fatal(&engine, &UpdateEngine::fatalError);
    QVERIFY(engine.initialize());
    QCOMPARE(fatal.count(), 0);

    const QStringList left
        = QDir(tmp.path())
              .entryList(QDir::AllEntries | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot);
    // And the session of this run, fresh or resumed.
    const QString session = QFileInfo(configuration->tempDir).fileName();
    if (!kept.contains(session))
        kept << session;
    kept.sort();
    QCOMPARE(left, kept);
    QCOMPARE(
        TestFiles::read(outside + QLatin1Char('/') + planted), QByteArray("not the updater's"));
    if (!resumed.isEmpty()) {
        QCOMPARE(configuration->tempDir, tmp.path() + QLatin1Char('/') + resumed);
        QCOMPARE(TestFiles::read(configuration->tempDir + QStringLiteral("/sub/") + planted),
            QByteArray("downloaded"));
    }
    for (const auto& live : liveRuns) {
        const QString dir = QFileInfo(live->path()).path();
        QCOMPARE(
            TestFiles::read(dir + QStringLiteral("/sub/") + planted), QByteArray("downloaded"));
    }
}

void TestUpdateEngine::missingMirrorList()
{
    QFile::remove(Configuration::getAppRootFilePath(QStringLiteral("mirrors.ini")));
    UpdateIniData::modify(6, tmp.path(), configuration->clientType);
    const QByteArray updateIni
        = TestFiles::read(Configuration::getAppRootFilePath(QStringLiteral("update.ini")));

    UpdateEngine engine(*configuration, nullptr);
    QSignalSpy fatal(&engine, &UpdateEngine::fatalError);
    QVERIFY(!engine.initialize());
    QCOMPARE(TestSpies::texts(fatal),
        QStringList { QStringLiteral("mirrors.ini is missing, cannot proceed.") });
    QCOMPARE(engine.state, UpdateEngine::Idle);
    QCOMPARE(TestFiles::read(Configuration::getAppRootFilePath(QStringLiteral("update.ini"))),
        updateIni);
    QVERIFY(configuration->tempDir.isEmpty());
}

// The window learns of a cancelled run from the end of the log: the reason, the figures set
// back to zero, then the end. The session stays for the next run of the same version.
void TestUpdateEngine::userCancelKeepsTheSession()
{
    QVERIFY(
        TestFiles::write(elsewhere->path() + QStringLiteral("/7/client_test.ini"), "[files]\n"));
    TestHttpServer server(elsewhere->path());
    QVERIFY(server.start());
    server.setFault(QStringLiteral("*"), TestHttpServer::StallAfterHeaders);
    QVERIFY(TestFiles::write(Configuration::getAppRootFilePath(QStringLiteral("mirrors.ini")),
        "[mirrors]\n1\\mirror=one\nsize=1\n[one]\nurl=" + server.url().toUtf8() + "\n"));

    UpdateEngine engine(*configuration, nullptr);
    QStringList log;
    connect(&engine, &UpdateEngine::message, this, [&](const QString& text) { log << text; });
    connect(&engine, &UpdateEngine::downloadProgress, this,
        [&](quint64 done, quint64 total, quint64 speed, bool downloading) {
            log << QStringLiteral("downloadProgress(%1, %2, %3, %4)")
                       .arg(done)
                       .arg(total)
                       .arg(speed)
                       .arg(downloading);
        });
    connect(
        &engine, &UpdateEngine::updateCanceled, this, [&] { log << QStringLiteral("canceled"); });
    QSignalSpy canceled(&engine, &UpdateEngine::updateCanceled);

    engine.cancelUpdate();
    QVERIFY(engine.initialize());
    engine.cancelUpdate();
    QCOMPARE(engine.state, UpdateEngine::Initialized);
    QVERIFY(engine.startUpdate());
    QCOMPARE(engine.state, UpdateEngine::Running);
    QVERIFY(engine.busy());
    QTRY_COMPARE(server.requestCount(QStringLiteral("/7/client_test.ini")), 1);
    QSignalSpy figures(&engine, &UpdateEngine::downloadProgress);
    engine.onTimer();
    QCOMPARE(figures.count(), 1);
    QCOMPARE(figures.at(0).at(0).toULongLong(), 0u); // the body is held back
    QVERIFY(figures.at(0).at(3).toBool()); // downloading

    engine.cancelUpdate();
    QTRY_COMPARE(canceled.count(), 1);
    QCOMPARE(log.mid(log.size() - 3),
        QStringList({ QStringLiteral("User aborted update"),
            QStringLiteral("downloadProgress(0, 0, 0, 0)"), QStringLiteral("canceled") }));
    QCOMPARE(engine.state, UpdateEngine::Canceled);
    QVERIFY(!engine.mainTask);
    QVERIFY(QFileInfo(configuration->tempDir).isDir());
    QString recorded;
    QVERIFY(UpdateIniData::get(nullptr, nullptr, &recorded));
    QCOMPARE(recorded, configuration->tempDir);

    engine.reset();
    QCOMPARE(engine.state, UpdateEngine::Idle);
    QVERIFY(!engine.busy());

    // A restart prepares the mirror list anew; the last one goes.
    QVERIFY(engine.initialize());
    QTRY_COMPARE(engine.findChildren<Mirrors*>().size(), 1);
}

void TestUpdateEngine::olderTarget_data()
{
    QTest::addColumn<int>("installed");
    QTest::addColumn<bool>("allowDowngrade");
    QTest::addColumn<bool>("fetched");
    QTest::newRow("older: nothing fetched") << 8 << false << false;
    QTest::newRow("older, allowed") << 8 << true << true;
    QTest::newRow("same: a repair") << 7 << false << true;
}

// A target below the recorded version ends the run as one with nothing to do, before any
// request; the record stays as it was.
void TestUpdateEngine::olderTarget()
{
    QFETCH(int, installed);
    QFETCH(bool, allowDowngrade);
    QFETCH(bool, fetched);

    {
        QSettings settings(
            Configuration::getAppRootFilePath(QStringLiteral("update.ini")), QSettings::IniFormat);
        settings.setValue(QStringLiteral("installed/version"), installed);
        settings.setValue(QStringLiteral("installed/type"), configuration->clientType);
    }
    TestHttpServer server(elsewhere->path());
    QVERIFY(server.start());
    server.setFault(QStringLiteral("*"), TestHttpServer::StallAfterHeaders);
    QSignalSpy requests(&server, &TestHttpServer::requestReceived);
    QVERIFY(TestFiles::write(Configuration::getAppRootFilePath(QStringLiteral("mirrors.ini")),
        "[mirrors]\n1\\mirror=one\nsize=1\n[one]\nurl=" + server.url().toUtf8() + "\n"));
    configuration->allowDowngrade = allowDowngrade;

    UpdateEngine engine(*configuration, nullptr);
    QSignalSpy message(&engine, &UpdateEngine::message);
    QSignalSpy finished(&engine, &UpdateEngine::updateFinished);
    QSignalSpy canceled(&engine, &UpdateEngine::updateCanceled);
    QVERIFY(engine.initialize());
    QVERIFY(engine.startUpdate());
    const QString refusal
        = QStringLiteral("Version 7 is older than the installed version 8; nothing to install");
    if (fetched) {
        QTRY_COMPARE(server.requestCount(QStringLiteral("/7/client_test.ini")), 1);
        engine.cancelUpdate();
        QTRY_COMPARE(canceled.count(), 1);
        QVERIFY(!TestSpies::texts(message).contains(refusal));
    } else {
        QTRY_COMPARE(finished.count(), 1);
        QCOMPARE(requests.count(), 0);
        QVERIFY(TestSpies::texts(message).contains(refusal));
        QCOMPARE(
            TestSpies::texts(message).constLast(), QStringLiteral("Update successfully finished"));
        QVERIFY(!UpdateIniData::get(nullptr, nullptr, nullptr));
    }
    QCOMPARE(InstalledRecord::load().version, installed);
}

void TestUpdateEngine::proxy_data()
{
    QTest::addColumn<QString>("spec");
    QTest::addColumn<int>("type");
    QTest::addColumn<QString>("host");
    QTest::addColumn<int>("port");

    QTest::newRow("none: direct, not the system's") << "" << int(QNetworkProxy::NoProxy) << "" << 0;
    QTest::newRow("host and port")
        << "http://proxy.example:8080" << int(QNetworkProxy::HttpProxy) << "proxy.example" << 8080;
    QTest::newRow("no port: 3128")
        << "http://proxy.example" << int(QNetworkProxy::HttpProxy) << "proxy.example" << 3128;
    QTest::newRow("user and password are not used")
        << "http://me:secret@10.0.0.1:81/x" << int(QNetworkProxy::HttpProxy) << "10.0.0.1" << 81;
    QTest::newRow("invalid") << "http://[::1" << -1 << "" << 0;
    QTest::newRow("no host") << "proxy.example:3128" << -1 << "" << 0;
    QTest::newRow("no scheme") << "//proxy.example:8080" << int(QNetworkProxy::HttpProxy)
                               << "proxy.example" << 8080;
    QTest::newRow("scheme in capitals")
        << "HTTP://proxy.example:8080" << int(QNetworkProxy::HttpProxy) << "proxy.example" << 8080;
    // -2: refused for its scheme.
    QTest::newRow("socks5") << "socks5://proxy.example:1080" << -2 << "" << 0;
    QTest::newRow("https") << "https://proxy.example:8443" << -2 << "" << 0;
}

void TestUpdateEngine::proxy()
{
    QFETCH(QString, spec);
    QFETCH(int, type);
    QFETCH(QString, host);
    QFETCH(int, port);
    writeUpdateIni(spec);

    UpdateEngine engine(*configuration, nullptr);
    // Connected after construction, as the window does, and still told.
    QSignalSpy fatal(&engine, &UpdateEngine::fatalError);
    const QNetworkProxy proxy = engine.networkManager->proxy();
    if (type < 0) {
        QVERIFY(fatal.wait());
        const QString text = type == -2
            ? QStringLiteral("'%1' is an unsupported proxy specification: only http proxies can "
                             "be used, not %2")
                  .arg(spec, QUrl(spec).scheme())
            : QStringLiteral("'%1' is an invalid proxy specification").arg(spec);
        QCOMPARE(TestSpies::texts(fatal), QStringList { text });
        QCOMPARE(proxy.type(), QNetworkProxy::DefaultProxy);
        return;
    }
    QCoreApplication::processEvents();
    QCOMPARE(fatal.count(), 0);
    QCOMPARE(int(proxy.type()), type);
    QCOMPARE(proxy.hostName(), host);
    QCOMPARE(int(proxy.port()), port);
    QVERIFY(proxy.user().isEmpty());
    QVERIFY(proxy.password().isEmpty());
}

void TestUpdateEngine::bannerDownload_data()
{
    QTest::addColumn<QString>("scheme");
    QTest::addColumn<int>("size");
    QTest::addColumn<TestHttpServer::Fault>("fault");
    QTest::addColumn<bool>("delivered");

    const qint64 limit = UpdateEngine::MaxBannerSize;
    QTest::newRow("exactly the limit") << "http" << int(limit) << TestHttpServer::Serve << true;
    QTest::newRow("one byte over") << "http" << int(limit + 1) << TestHttpServer::Serve << false;
    QTest::newRow("no length, small") << "http" << 1000 << TestHttpServer::NoContentLength << true;
    QTest::newRow("no length, over the limit")
        << "http" << int(limit + 1) << TestHttpServer::NoContentLength << false;
    QTest::newRow("no length, endless") << "http" << 1000 << TestHttpServer::EndlessBody << false;
    QTest::newRow("a local file is not fetched")
        << "file" << 1000 << TestHttpServer::Serve << false;
    QTest::newRow("error page") << "http" << 1000 << TestHttpServer::NotFound << false;
    QTest::newRow("redirect") << "http" << 1000 << TestHttpServer::MovedPermanently << false;
}

void TestUpdateEngine::bannerDownload()
{
    QFETCH(QString, scheme);
    QFETCH(int, size);
    QFETCH(TestHttpServer::Fault, fault);
    QFETCH(bool, delivered);

    const QByteArray image = TestFiles::noise(size);
    QVERIFY(TestFiles::write(elsewhere->path() + QStringLiteral("/banner.png"), image));
    TestHttpServer server(elsewhere->path());
    QVERIFY(server.start());
    server.setFault(QStringLiteral("/banner.png"), fault);
    const QString url = scheme == QLatin1String("file")
        ? QUrl::fromLocalFile(elsewhere->path() + QStringLiteral("/banner.png")).toString()
        : server.url() + QStringLiteral("/banner.png");

    UpdateEngine engine(*configuration, nullptr);
    QSignalSpy found(&engine, &UpdateEngine::bannerFound);
    engine.onBannerFound(url, QStringLiteral("https://www.example.com/offer"));
    if (scheme == QLatin1String("file")) {
        QVERIFY(!engine.bannerReply);
        QCOMPARE(found.count(), 0);
        return;
    }
    QVERIFY(engine.bannerReply);
    QTRY_VERIFY(!engine.bannerReply);
    QCOMPARE(found.count(), delivered ? 1 : 0);
    if (delivered) {
        QCOMPARE(found.at(0).at(0).toByteArray(), image);
        QCOMPARE(found.at(0).at(1).toString(), QStringLiteral("https://www.example.com/offer"));
    }
}

void TestUpdateEngine::bannerQueryNeedsSignedVersionList_data()
{
    QTest::addColumn<bool>("signedList");
    QTest::newRow("after a signed list") << true;
    QTest::newRow("after an unsigned list") << false;
}

void TestUpdateEngine::bannerQueryNeedsSignedVersionList()
{
    QFETCH(bool, signedList);
    configuration->versionListSigned = signedList;
    UpdateEngine engine(*configuration, nullptr);
    engine.getBanner();
    QCOMPARE(engine.findChildren<Banner*>().size(), signedList ? 1 : 0);
    // A query still resolving its host when the test ends would leave the lookup's receiver.
    QTRY_VERIFY_WITH_TIMEOUT(engine.findChildren<Banner*>().isEmpty(), 20000);
}

QTEST_MAIN(TestUpdateEngine)
#include "tst_updateengine.moc"
