// tovarin-gui's window on an emulated board: each test makes the files and the board's flash,
// runs one scene of gui_scenes under tovarin-emu (the window driven with clicks, keys and
// drops), then checks what the board's flash holds against slot images computed here, and
// what the record of writes says.
#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>
#include <algorithm>
#include <vector>

#include "slot_image_oracle.h"

namespace {

// A slot is 1 MiB and the flash holds 16 of them, so slot n covers n * 0x100000 up to (n + 1) *
// 0x100000 - 1. Slot 3, which most scenes work on, starts at 0x300000.
constexpr qsizetype Slot = 0x100000;
constexpr qsizetype Flash = 16 * Slot;

// The length is passed explicitly because images contain zero bytes, which would end a C-string
// copy early.
QByteArray to_bytes(const std::vector<std::uint8_t>& bytes) {
    return {reinterpret_cast<const char*>(bytes.data()), static_cast<qsizetype>(bytes.size())};
}

// The range constructor converts each char to an unsigned byte, so a char of -1 arrives as 0xFF.
std::vector<std::uint8_t> to_vector(const QByteArray& bytes) {
    return {bytes.begin(), bytes.end()};
}

// The same seed and size give the same bytes on every run, so a failure can be repeated. The calls
// here use different seeds, which keeps the contents of one test file from matching another's.
QByteArray random_bytes(qsizetype size, quint32 seed) {
    QRandomGenerator generator(seed);
    QByteArray bytes(size, '\0');
    for (char& byte : bytes) {
        byte = static_cast<char>(generator.bounded(256));
    }
    return bytes;
}

// A slot's image as the board must hold it: header, bit-reversed bitstream, ROM, 0xFF.
QByteArray slot_image(const QByteArray& rbf, const QByteArray& rom) {
    // The expected image comes from the oracle, not from the window under test. Callers compare
    // the result with a whole slot, so it must be padded to the slot's end. An empty `rom` stands
    // for a core without one.
    return to_bytes(expected_slot_image(to_vector(rbf), to_vector(rom)));
}

// Lowercase hex, the form in which the record's sha256 fields are compared.
QString sha256(const QByteArray& bytes) {
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

}  // namespace

// Qt Test calls init() before and cleanup() after each test function or data row, so every scene
// gets a new directory and a new flash. A test may first adjust initial_ through set_slot() and
// write extra files; run_scene() then puts initial_ on disk and runs the window in a child
// process. After that the test reads back what the child left: the flash images, the emulator's
// report and the window's writes.jsonl. initial_ must stay unchanged once the scene has run,
// because the checks use it as the reference for untouched flash.
class WindowTest : public QObject {
    Q_OBJECT

  private:
    // Everything a scene reads or writes lives here. path() dereferences it, so the file helpers
    // work only between init() and cleanup().
    std::unique_ptr<QTemporaryDir> dir_;
    QByteArray core_;
    QByteArray rom_;
    QByteArray old_core_;
    QByteArray slot_file_;
    QByteArray initial_;  // the flash before the scene

    QString path(const QString& name) const { return dir_->filePath(name); }

    // Replaces an existing file of that name. The file is closed when the function returns, so a
    // process started afterwards sees the full contents. A failed check marks the test as failed
    // but returns only from this helper; the caller carries on.
    void write(const QString& name, const QByteArray& bytes) {
        QFile file(path(name));
        QVERIFY(file.open(QIODevice::WriteOnly));
        QCOMPARE(file.write(bytes), bytes.size());
    }

    // A file that is missing or cannot be opened reads as empty. This is why packets() gives 0 and
    // record() an empty list when there is nothing to read.
    QByteArray read(const QString& name) const {
        QFile file(path(name));
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    // Replaces as many bytes as the image has, so the flash keeps its size. The image must fit in
    // the slot, or it would run into the next one. Call this before run_scene(), which writes
    // initial_ to disk.
    void set_slot(int slot, const QByteArray& image) {
        initial_.replace(slot * Slot, image.size(), image);
    }

    // Runs `scene` under tovarin-emu with the flash in board.img; its exit status.
    // With several `boards`, each has the initial flash in boardK.img.
    int run_scene(const QString& scene, const QStringList& emu_options = {},
                  const QStringList& environment = {}, int boards = 1) {
        // The images are rewritten from initial_ on each run. With several boards the emulator is
        // given the numbered files instead, so board.img keeps the initial contents and results
        // must be read with flash_of(), not flash().
        write(QStringLiteral("board.img"), initial_);
        for (int board = 1; boards > 1 && board <= boards; ++board) {
            write(QStringLiteral("board%1.img").arg(board), initial_);
        }
        QProcess process;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // The window runs without a display unless GUI_PLATFORM names another Qt platform, for
        // instance to watch a scene.
        env.insert(QStringLiteral("QT_QPA_PLATFORM"),
                   qEnvironmentVariable("GUI_PLATFORM", QStringLiteral("offscreen")));
        env.insert(QStringLiteral("GUI_TEST_DIR"), dir_->path());
        for (const QString& setting : environment) {
            // Splits at the first '=' only, so a value may itself contain that sign. These
            // settings come last and override the inherited environment and the two variables set
            // above.
            env.insert(setting.section(QLatin1Char('='), 0, 0),
                       setting.section(QLatin1Char('='), 1));
        }
        process.setProcessEnvironment(env);
        process.setProcessChannelMode(QProcess::ForwardedChannels);
        process.setWorkingDirectory(dir_->path());
        QStringList arguments{QStringLiteral("--report"), path(QStringLiteral("report.txt"))};
        // The emulator gets one file name pattern for several boards. Its %d is the board number
        // counted from 1, matching the files written above and the names flash_of() builds.
        arguments +=
            boards > 1 ? QStringList{QStringLiteral("--boards"), QString::number(boards),
                                     QStringLiteral("--flash"), path(QStringLiteral("board%d.img"))}
                       : QStringList{QStringLiteral("--flash"), path(QStringLiteral("board.img"))};
        arguments += emu_options;
        // What follows "--" is the command the emulator runs: the scenes program and the name of
        // one scene. Emulator options must therefore be added before it.
        arguments += {QStringLiteral("--"), QStringLiteral(GUI_SCENES), scene};
        process.start(QStringLiteral(TOVARIN_EMU), arguments);
        // Waits up to ten minutes. The wait also fails if the emulator could not be started, and
        // that gives -1 too. After kill() the second wait reaps the process, so nothing is still
        // writing to the directory when cleanup() removes it.
        if (!process.waitForFinished(600000)) {
            process.kill();
            process.waitForFinished();
            return -1;
        }
        // A crash becomes -1, since exitCode() means nothing after one. Callers compare with 0,
        // and that check returns from the test before any files are examined.
        return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    }

    QByteArray flash() const { return read(QStringLiteral("board.img")); }
    QByteArray flash_of(int board) const { return read(QStringLiteral("board%1.img").arg(board)); }

    // How many packets of `opcode` the board took.
    int packets(const char* name) const {
        // A counter line in the report has three words separated by single spaces, the name second
        // and the count third. Other lines are skipped, and a name that is not listed counts as 0.
        for (const QByteArray& line : read(QStringLiteral("report.txt")).split('\n')) {
            const QList<QByteArray> words = line.split(' ');
            if (words.size() == 3 && words[1] == name) {
                return words[2].toInt();
            }
        }
        return 0;
    }

    // One object per line, in file order. The empty piece after the final newline is skipped. A
    // line that is not valid JSON still adds an empty object, so it shows up in the size checks.
    QList<QJsonObject> record() const {
        QList<QJsonObject> lines;
        for (const QByteArray& line : read(QStringLiteral("writes.jsonl")).split('\n')) {
            if (!line.isEmpty()) {
                lines.append(QJsonDocument::fromJson(line).object());
            }
        }
        return lines;
    }

    // The flash equals the initial one outside [first, last].
    void check_untouched_outside(qsizetype first, qsizetype last) {
        const QByteArray now = flash();
        QCOMPARE(now.size(), Flash);
        QVERIFY(now.first(first) == initial_.first(first));
        QVERIFY(now.sliced(last + 1) == initial_.sliced(last + 1));
    }

    // A change left partly done: its record names the erased range, and nothing outside it
    // changed.
    void check_left_partly(const QString& result, const QString& error) {
        const QList<QJsonObject> lines = record();
        QCOMPARE(lines.size(), 1);
        const QJsonObject entry = lines[0];
        QCOMPARE(entry[QStringLiteral("result")].toString(), result);
        QCOMPARE(entry[QStringLiteral("error")].toString(), error);
        // A null or absent field turns into an empty array, so the size check fails before
        // range[0] and range[1] are used.
        const QJsonArray range = entry[QStringLiteral("unfinished")].toArray();
        QCOMPARE(range.size(), 2);
        // Programming the core erases six sectors of slot 3.
        const qsizetype size = slot_image(core_, rom_).size();
        // Header (3 bytes), bitstream and ROM, rounded up to whole 64 KiB sectors. A total of
        // 0x50001 bytes becomes 0x50001 + 0xFFFF = 0x60000, six sectors; a total of exactly
        // 0x60000 gives 0x6FFFF / 0x10000 = 6, also six. Other tests repeat this formula, so a
        // change to the header or sector size must reach them too.
        const qsizetype erased = (core_.size() + 3 + rom_.size() + 0xFFFF) / 0x10000 * 0x10000;
        QVERIFY(size >= erased);
        QCOMPARE(range[0].toInteger(), 3 * Slot);
        // The record's range includes its last byte: with six sectors it runs from 0x300000 to
        // 0x35FFFF.
        QCOMPARE(range[1].toInteger(), 3 * Slot + erased - 1);
        check_untouched_outside(3 * Slot, 3 * Slot + erased - 1);
    }

  private slots:
    // A failed check here makes Qt Test skip the test function. The directory must come first,
    // since the helper process and write() both use it, and initial_ must have its full size
    // before set_slot() replaces parts of it.
    void init() {
        dir_ = std::make_unique<QTemporaryDir>();
        QVERIFY(dir_->isValid());
        // The example core: a bitstream with runs of 0xFF, and a ROM.
        QProcess demo;
        demo.setWorkingDirectory(dir_->path());
        demo.start(QStringLiteral(TOVARIN_DEMO_CORE),
                   {QStringLiteral("core.rbf"), QStringLiteral("core.rom")});
        QVERIFY(demo.waitForFinished() && demo.exitCode() == 0);
        core_ = read(QStringLiteral("core.rbf"));
        rom_ = read(QStringLiteral("core.rom"));
        // Guards against a demo core too small for the mid-way scenes, which need several hundred
        // writes before they are interrupted.
        QVERIFY(core_.size() > 100000 && !rom_.isEmpty());
        old_core_ = random_bytes(5000, 1);
        write(QStringLiteral("old.rbf"), old_core_);
        slot_file_ = random_bytes(200000, 2);
        write(QStringLiteral("slot.bin"), slot_file_);
        // An old core in slot 3 and another in slot 5, the rest erased.
        initial_ = QByteArray(Flash, '\xff');
        set_slot(3, slot_image(old_core_, {}));
        // Slot 5 gets the same image as slot 3. Outside the changed slot the flash would otherwise
        // be blank, and a stray erase there would go unnoticed.
        set_slot(5, slot_image(old_core_, {}));
    }

    // On failure the directory is kept for inspection. Automatic removal has to be turned off
    // before reset(), because the destructor deletes the files.
    void cleanup() {
        if (QTest::currentTestFailed()) {
            dir_->setAutoRemove(false);
            qWarning("the scene's files are kept in %s", qPrintable(dir_->path()));
        }
        dir_.reset();
    }

    // Checks the result twice: against the oracle's image and against the file tovarctl makes from
    // the same inputs. An error shared by the window and one of the two would still show against
    // the other.
    void program_dropped_core() {
        QCOMPARE(run_scene(QStringLiteral("program_dropped_core"),
                           {QStringLiteral("--serial"), QStringLiteral("TVR%04d")}),
                 0);
        const QByteArray now = flash();
        // Compares the full slot, so the space after the ROM must read 0xFF as well, with nothing
        // of the old core left.
        QVERIFY(now.sliced(3 * Slot, Slot) == slot_image(core_, rom_));
        check_untouched_outside(3 * Slot, 4 * Slot - 1);
        // The same bytes as tovarctl --makeslot writes, padded with 0xFF to the slot.
        QProcess makeslot;
        makeslot.setWorkingDirectory(dir_->path());
        makeslot.start(QStringLiteral(TOVARCTL),
                       {QStringLiteral("--makeslot"), QStringLiteral("made.bin"),
                        QStringLiteral("core.rbf"), QStringLiteral("core.rom")});
        QVERIFY(makeslot.waitForFinished() && makeslot.exitCode() == 0);
        QByteArray made = read(QStringLiteral("made.bin"));
        made.append(QByteArray(Slot - made.size(), '\xff'));
        QVERIFY(now.sliced(3 * Slot, Slot) == made);
        // One line in the record, with each file's SHA-256.
        const QList<QJsonObject> lines = record();
        QCOMPARE(lines.size(), 1);
        const QJsonObject entry = lines[0];
        QCOMPARE(entry[QStringLiteral("action")].toString(), QStringLiteral("program"));
        QCOMPARE(entry[QStringLiteral("board_port")].toString(), QStringLiteral("1-1"));
        QCOMPARE(entry[QStringLiteral("board_serial")].toString(), QStringLiteral("TVR0001"));
        QCOMPARE(entry[QStringLiteral("slot")].toInt(), 3);
        QCOMPARE(entry[QStringLiteral("address")].toInteger(), 3 * Slot);
        QCOMPARE(entry[QStringLiteral("verified")].toBool(false), true);
        QCOMPARE(entry[QStringLiteral("result")].toString(), QStringLiteral("ok"));
        // isNull() is true for a field that is present with the value null, not for a missing one,
        // which reads as undefined. The record must therefore write the key even when nothing is
        // unfinished.
        QVERIFY(entry[QStringLiteral("unfinished")].isNull());
        const QJsonArray files = entry[QStringLiteral("files")].toArray();
        QCOMPARE(files.size(), 2);
        // The order matters: the bitstream comes first and the ROM second, both with absolute
        // paths.
        QCOMPARE(files[0][QStringLiteral("name")].toString(), path(QStringLiteral("core.rbf")));
        QCOMPARE(files[0][QStringLiteral("sha256")].toString(), sha256(core_));
        QCOMPARE(files[1][QStringLiteral("name")].toString(), path(QStringLiteral("core.rom")));
        QCOMPARE(files[1][QStringLiteral("sha256")].toString(), sha256(rom_));
        // The count is of whole sectors, not of file bytes, by the same rounding as in
        // check_left_partly().
        QCOMPARE(entry[QStringLiteral("bytes")].toInteger(),
                 (core_.size() + 3 + rom_.size() + 0xFFFF) / 0x10000 * 0x10000);
        QVERIFY(QDateTime::fromString(entry[QStringLiteral("time")].toString(), Qt::ISODateWithMs)
                    .isValid());
    }

    // The slot file goes in as it is, without header or bit reversal. Its 200000 bytes are
    // followed by 848576 bytes of 0xFF up to the slot's end.
    void program_slot_file_by_keyboard() {
        QCOMPARE(run_scene(QStringLiteral("program_slot_file_by_keyboard")), 0);
        QByteArray expected = slot_file_;
        expected.append(QByteArray(Slot - expected.size(), '\xff'));
        QVERIFY(flash().sliced(2 * Slot, Slot) == expected);
        check_untouched_outside(2 * Slot, 3 * Slot - 1);
        // No verify: no read of the flash beyond the map's headers.
        QCOMPARE(packets("CMD_FLASH_READ"), 16 + 1);
        const QList<QJsonObject> lines = record();
        QCOMPARE(lines.size(), 1);
        QVERIFY(lines[0][QStringLiteral("verified")].isNull());
        QCOMPARE(
            lines[0][QStringLiteral("files")].toArray()[0][QStringLiteral("sha256")].toString(),
            sha256(slot_file_));
    }

    void refusals() {
        write(QStringLiteral("short.rbf"), random_bytes(38, 3));
        // With the 3 header bytes this comes to 1048576, exactly one slot.
        write(QStringLiteral("long.rbf"), random_bytes(1048573, 4));
        write(QStringLiteral("huge.rbf"), random_bytes(Slot + 10, 5));
        // Makes header, core and ROM together Slot + 1 bytes, one too many, although each file
        // would fit alone.
        write(QStringLiteral("big.rom"), random_bytes(Slot - (core_.size() + 3) + 1, 6));
        write(QStringLiteral("empty.bin"), {});
        write(QStringLiteral("large.bin"), random_bytes(Slot + 1, 7));
        write(QStringLiteral("notes.txt"), "notes");
        QCOMPARE(run_scene(QStringLiteral("refusals")), 0);
        // An unchanged flash is not enough: an erase of a blank sector would leave no trace in it.
        // The packet counts below rule that out.
        QVERIFY(flash() == initial_);
        QCOMPARE(packets("CMD_FLASH_ERASE_SECTOR"), 0);
        QCOMPARE(packets("CMD_FLASH_WRITE"), 0);
        QVERIFY(record().isEmpty());
    }

    void cancel_at_exchange() {
        QCOMPARE(run_scene(QStringLiteral("cancel_at_exchange"),
                           {QStringLiteral("--signal-at"), QStringLiteral("0x02:200:USR1")}),
                 0);
        check_left_partly(QStringLiteral("cancelled"), QStringLiteral("cancelled"));
        // Cancelled a few exchanges after the 200th write, long before the core's last one.
        QVERIFY(packets("CMD_FLASH_WRITE") >= 200);
        QVERIFY(packets("CMD_FLASH_WRITE") < 1000);
    }

    // Each row becomes one run of failure_mid_way() with its own init() and cleanup(). `fault`
    // goes to the emulator, `says` to the scene as the expected message, and `error` is checked
    // against the record.
    void failure_mid_way_data() {
        QTest::addColumn<QStringList>("fault");
        QTest::addColumn<QString>("says");
        QTest::addColumn<QString>("error");
        QTest::newRow("time-out")
            << QStringList{QStringLiteral("--withhold"), QStringLiteral("0x02:300")}
            << QStringLiteral("Programming slot 3 failed: the board did not answer in time.")
            << QStringLiteral("timeout");
        QTest::newRow("board leaves")
            << QStringList{QStringLiteral("--disconnect-after"), QStringLiteral("800")}
            << QStringLiteral("Programming slot 3 failed: the board left the USB bus. ")
            << QStringLiteral("board_left");
        // Here the failure comes while erasing, before programming is complete in any sector, yet
        // check_left_partly() still expects the record to name the full range.
        QTest::newRow("erase fails")
            << QStringList{QStringLiteral("--fail-erase"), QStringLiteral("2")}
            << QStringLiteral("could not erase a sector") << QStringLiteral("erase_failed");
    }

    void failure_mid_way() {
        QFETCH(QStringList, fault);
        QFETCH(QString, says);
        QFETCH(QString, error);
        QCOMPARE(run_scene(QStringLiteral("failure_mid_way"), fault,
                           {QStringLiteral("GUI_EXPECTED_FAILURE=") + says}),
                 0);
        check_left_partly(QStringLiteral("failed"), error);
    }

    void compare() {
        const QByteArray image = slot_image(core_, rom_);
        set_slot(3, image);
        const qsizetype sectors = (core_.size() + 3 + rom_.size() + 0xFFFF) / 0x10000 * 0x10000;
        // Both files are cut to whole sectors, and apart from the one altered byte they equal the
        // start of slot 3.
        write(QStringLiteral("same.bin"), image.first(sectors));
        QByteArray differs = image.first(sectors);
        // Flips one bit at offset 0x1234. The first difference is then at 0x300000 + 0x1234 =
        // 0x301234, the address handed to the scene below.
        differs[0x1234] = static_cast<char>(differs[0x1234] ^ 0x10);
        write(QStringLiteral("differs.bin"), differs);
        QCOMPARE(run_scene(QStringLiteral("compare"), {},
                           {QStringLiteral("GUI_FIRST_DIFFERENCE=00301234")}),
                 0);
        QVERIFY(flash() == initial_);
        QCOMPARE(packets("CMD_FLASH_WRITE"), 0);
        QVERIFY(record().isEmpty());
    }

    void erase() {
        QCOMPARE(run_scene(QStringLiteral("erase")), 0);
        QVERIFY(flash().sliced(3 * Slot, Slot) == QByteArray(Slot, '\xff'));
        check_untouched_outside(3 * Slot, 4 * Slot - 1);
        // An erase covers the whole slot, 0x100000 / 0x10000 = 16 sectors, whereas programming
        // erases just the sectors its image needs.
        QCOMPARE(packets("CMD_FLASH_ERASE_SECTOR"), 16);
        const QList<QJsonObject> lines = record();
        QCOMPARE(lines.size(), 1);
        QCOMPARE(lines[0][QStringLiteral("action")].toString(), QStringLiteral("erase"));
        QVERIFY(lines[0][QStringLiteral("board_serial")].isNull());  // the board has none
        QCOMPARE(lines[0][QStringLiteral("slot")].toInt(), 3);
        QCOMPARE(lines[0][QStringLiteral("bytes")].toInteger(), Slot);
        QCOMPARE(lines[0][QStringLiteral("result")].toString(), QStringLiteral("ok"));
        QVERIFY(lines[0][QStringLiteral("files")].toArray().isEmpty());
    }

    void back_up() {
        // Random data over the full slot, so a backup that was cut short or taken from another
        // slot could not match.
        set_slot(7, random_bytes(Slot, 8));
        write(QStringLiteral("real.bin"), random_bytes(1000, 10));
        // The link's target is relative and resolves inside the test directory. Saving to
        // linked.bin has to write through the link: it must still point to real.bin afterwards,
        // and real.bin must hold slot 7 in place of its first 1000 bytes.
        QVERIFY(QFile::link(QStringLiteral("real.bin"), path(QStringLiteral("linked.bin"))));
        QCOMPARE(run_scene(QStringLiteral("back_up")), 0);
        QVERIFY(flash() == initial_);
        QVERIFY(read(QStringLiteral("slot3.bin")) == initial_.sliced(3 * Slot, Slot));
        QCOMPARE(QFileInfo(path(QStringLiteral("linked.bin"))).symLinkTarget(),
                 path(QStringLiteral("real.bin")));
        QVERIFY(read(QStringLiteral("real.bin")) == initial_.sliced(7 * Slot, Slot));
        // The whole flash, cancelled: what was read, from address 0, and no flash.bin.
        QVERIFY(!QFile::exists(path(QStringLiteral("flash.bin"))));
        const QByteArray partial = read(QStringLiteral("flash.bin.partial"));
        // More than one sector shows that reading was under way, and less than the flash shows
        // that the cancel took effect. The upper bound also keeps the size valid for first()
        // below.
        QVERIFY(partial.size() > 0x10000 && partial.size() < Flash);
        QVERIFY(partial == initial_.first(partial.size()));
        // The pattern needs something after ".bin.", so it finds partial and temporary files but
        // not the finished backups.
        QCOMPARE(QDir(dir_->path()).entryList({QStringLiteral("*.bin.*")}, QDir::Files),
                 QStringList{QStringLiteral("flash.bin.partial")});
        QVERIFY(record().isEmpty());  // reading is no change to the board
    }

    // The 20th read of the flash gets no answer: the open read 16 headers, so slot 3's read
    // stops after its first three packets.
    void back_up_timeout() {
        const QByteArray old = random_bytes(4000, 9);
        write(QStringLiteral("old.bin"), old);
        QCOMPARE(run_scene(QStringLiteral("back_up_timeout"),
                           {QStringLiteral("--withhold"), QStringLiteral("0x01:20")}),
                 0);
        // The backup aimed at a file that already existed. A failed read must leave that file as
        // it was and put the incomplete data beside it.
        QVERIFY(read(QStringLiteral("old.bin")) == old);
        const QByteArray partial = read(QStringLiteral("old.bin.partial"));
        QVERIFY(!partial.isEmpty());
        QVERIFY(partial.size() < Slot);
        QVERIFY(partial == initial_.sliced(3 * Slot, partial.size()));
        // No temporary file is left beside them.
        QCOMPARE(QDir(dir_->path()).entryList({QStringLiteral("old.bin*")}, QDir::Files),
                 (QStringList{QStringLiteral("old.bin"), QStringLiteral("old.bin.partial")}));
    }

    // Three boards with serial numbers; the second stops answering at its 300th flash write.
    void several_boards() {
        // The serial pattern comes before --board and applies to the three boards, while the
        // withheld answer after it concerns board 2. Boards 1 and 3 must finish in spite of that
        // failure.
        QCOMPARE(run_scene(QStringLiteral("several_boards"),
                           {QStringLiteral("--serial"), QStringLiteral("TVR%04d"),
                            QStringLiteral("--board"), QStringLiteral("2"),
                            QStringLiteral("--withhold"), QStringLiteral("0x02:300")},
                           {}, 3),
                 0);
        const QByteArray image = slot_image(core_, rom_);
        const qsizetype erased = (core_.size() + 3 + rom_.size() + 0xFFFF) / 0x10000 * 0x10000;
        for (const int board : {1, 3}) {
            const QByteArray now = flash_of(board);
            QVERIFY2(now.sliced(3 * Slot, Slot) == image, qPrintable(QString::number(board)));
            QVERIFY(now.first(3 * Slot) == initial_.first(3 * Slot));
            QVERIFY(now.sliced(4 * Slot) == initial_.sliced(4 * Slot));
        }
        const QByteArray failed = flash_of(2);
        QVERIFY(failed.first(3 * Slot) == initial_.first(3 * Slot));
        QVERIFY(failed.sliced(3 * Slot + erased) == initial_.sliced(3 * Slot + erased));
        // Shows that the failed board's range really is incomplete, so "failed" in the record
        // agrees with the flash.
        QVERIFY(failed.sliced(3 * Slot, erased) != image.first(erased));
        // One line per board, by its serial number; the failed one names its range.
        QList<QJsonObject> lines = record();
        QCOMPARE(lines.size(), 3);
        // The boards' lines may be written in any order, so they are sorted before being matched
        // by index. The serials are padded to four digits, so text order equals board order:
        // TVR0001, TVR0002, TVR0003.
        std::sort(lines.begin(), lines.end(), [](const QJsonObject& a, const QJsonObject& b) {
            return a[QStringLiteral("board_serial")].toString() <
                   b[QStringLiteral("board_serial")].toString();
        });
        for (int board = 1; board <= 3; ++board) {
            const QJsonObject& entry = lines[board - 1];
            QCOMPARE(entry[QStringLiteral("board_serial")].toString(),
                     QStringLiteral("TVR%1").arg(board, 4, 10, QLatin1Char('0')));
            QCOMPARE(entry[QStringLiteral("board_port")].toString(),
                     QStringLiteral("1-%1").arg(board));
            QCOMPARE(entry[QStringLiteral("slot")].toInt(), 3);
            QCOMPARE(
                entry[QStringLiteral("files")].toArray()[0][QStringLiteral("sha256")].toString(),
                sha256(core_));
            if (board == 2) {
                QCOMPARE(entry[QStringLiteral("result")].toString(), QStringLiteral("failed"));
                QCOMPARE(entry[QStringLiteral("error")].toString(), QStringLiteral("timeout"));
                const QJsonArray range = entry[QStringLiteral("unfinished")].toArray();
                QCOMPARE(range[0].toInteger(), 3 * Slot);
                QCOMPARE(range[1].toInteger(), 3 * Slot + erased - 1);
            } else {
                QCOMPARE(entry[QStringLiteral("result")].toString(), QStringLiteral("ok"));
                QCOMPARE(entry[QStringLiteral("verified")].toBool(false), true);
            }
        }
    }

    void several_boards_cancel_all() {
        QCOMPARE(run_scene(QStringLiteral("several_boards_cancel_all"), {}, {}, 2), 0);
        const qsizetype erased = (core_.size() + 3 + rom_.size() + 0xFFFF) / 0x10000 * 0x10000;
        const QList<QJsonObject> lines = record();
        QCOMPARE(lines.size(), 2);
        for (int board = 1; board <= 2; ++board) {
            const QByteArray now = flash_of(board);
            QVERIFY(now.first(3 * Slot) == initial_.first(3 * Slot));
            QVERIFY(now.sliced(3 * Slot + erased) == initial_.sliced(3 * Slot + erased));
            QVERIFY(now.sliced(3 * Slot, erased) != slot_image(core_, rom_).first(erased));
            // These lines are not sorted, so entry i need not belong to board i. That does no
            // harm, as the same result and range are expected for both boards; a check that
            // differs by board would need sorting first.
            const QJsonObject& entry = lines[board - 1];
            QCOMPARE(entry[QStringLiteral("result")].toString(), QStringLiteral("cancelled"));
            const QJsonArray range = entry[QStringLiteral("unfinished")].toArray();
            QCOMPARE(range[0].toInteger(), 3 * Slot);
            QCOMPARE(range[1].toInteger(), 3 * Slot + erased - 1);
        }
    }

    // Board 2 starts unplugged, and the control file's path is given to the emulator. Only board 1
    // may change: its slot 3 ends up blank, board 2 keeps its initial flash, and the record has a
    // single line.
    void boards_plugged_in_and_pulled_out() {
        QCOMPARE(run_scene(QStringLiteral("boards_plugged_in_and_pulled_out"),
                           {QStringLiteral("--serial"), QStringLiteral("TVR%04d"),
                            QStringLiteral("--control"), path(QStringLiteral("control")),
                            QStringLiteral("--board"), QStringLiteral("2"),
                            QStringLiteral("--unplugged")},
                           {}, 2),
                 0);
        QVERIFY(flash_of(1).sliced(3 * Slot, Slot) == QByteArray(Slot, '\xff'));
        QVERIFY(flash_of(1).first(3 * Slot) == initial_.first(3 * Slot));
        QVERIFY(flash_of(1).sliced(4 * Slot) == initial_.sliced(4 * Slot));
        QVERIFY(flash_of(2) == initial_);
        QCOMPARE(record().size(), 1);
    }

    // These commands start things on the board without changing its flash, so they must leave no
    // line in the record.
    void steer() {
        QCOMPARE(run_scene(QStringLiteral("steer")), 0);
        QCOMPARE(packets("CMD_START_CORE"), 2);
        QCOMPARE(packets("CMD_SET_JTAGSLOT"), 1);
        QCOMPARE(packets("CMD_START_BOOTLOADER"), 1);
        QVERIFY(flash() == initial_);
        QVERIFY(record().isEmpty());
    }

    // Closing the window has to end like a cancel: the entry with the unfinished range must be in
    // the file before the program exits.
    void close_while_programming() {
        QCOMPARE(run_scene(QStringLiteral("close_while_programming")), 0);
        check_left_partly(QStringLiteral("cancelled"), QStringLiteral("cancelled"));
    }

    // The record is written by hand instead of by a scene, so the exports can be compared byte for
    // byte. The entries cover the awkward cases: a comma in a file name, quotes in a message, null
    // fields, an empty file list and an unfinished range.
    void export_record() {
        const QByteArray lines =
            "{\"time\":\"2026-01-02T03:04:05.006Z\",\"action\":\"program\",\"board_port\":\"1-4."
            "2\",\"board_bus\":1,\"board_device\":7,\"board_serial\":null,\"slot\":3,\"address\":"
            "3145728,\"bytes\":393216,\"files\":[{\"name\":\"/tmp/a, "
            "b.rbf\",\"sha256\":\"aa\"},{\"name\":\"/tmp/"
            "c.rom\",\"sha256\":\"bb\"}],\"verified\":true,\"result\":\"ok\",\"error\":null,"
            "\"message\":\"\",\"unfinished\":null}"
            "\n"
            "{\"time\":\"2026-01-02T03:05:00.000Z\",\"action\":\"erase\",\"board_port\":\"1-4.2\","
            "\"board_bus\":1,\"board_device\":7,\"board_serial\":null,\"slot\":4,\"address\":"
            "4194304,\"bytes\":1048576,\"files\":[],\"verified\":null,\"result\":\"failed\","
            "\"error\":\"timeout\",\"message\":\"tovarin_readdata: "
            "\\\"x\\\"\",\"unfinished\":[4194304,5242879]}"
            "\n";
        write(QStringLiteral("writes.jsonl"), lines);
        QCOMPARE(run_scene(QStringLiteral("export_record")), 0);
        const QList<QByteArray> csv = read(QStringLiteral("writes.csv")).split('\n');
        QCOMPARE(csv.size(), 4);  // header, two rows, and the end of the last line
        // Lines end in CR LF; splitting at the line feed leaves the carriage return on each row.
        QCOMPARE(csv[0],
                 QByteArray("time,action,board_port,board_bus,board_device,board_serial,slot,"
                            "address,bytes,file,file_sha256,rom,rom_sha256,verified,result,"
                            "error,unfinished,message\r"));
        // The address becomes eight hex digits, 3145728 = 00300000, while bytes stays decimal. The
        // file name with a comma is quoted, the other is not, and null fields come out empty.
        QCOMPARE(csv[1], QByteArray("2026-01-02T03:04:05.006Z,program,1-4.2,1,7,,3,00300000,393216,"
                                    "\"/tmp/a, b.rbf\",aa,/tmp/c.rom,bb,true,ok,,,\r"));
        // With no files and a null verified, five fields in a row are empty. The unfinished pair
        // 4194304 and 5242879 becomes 00400000-004fffff, and quotes inside the message are
        // doubled.
        QCOMPARE(csv[2], QByteArray("2026-01-02T03:05:00.000Z,erase,1-4.2,1,7,,4,00400000,1048576,"
                                    ",,,,,failed,timeout,00400000-004fffff,"
                                    "\"tovarin_readdata: \"\"x\"\"\"\r"));
        // JSON Lines: the same entries, field for field.
        const QList<QByteArray> exported = read(QStringLiteral("writes-export.jsonl")).split('\n');
        const QList<QByteArray> original = lines.split('\n');
        QCOMPARE(exported.size(), original.size());
        // The last piece after the final newline is empty and is left out. Comparing parsed
        // documents ignores key order and spacing, and the size check above keeps exported[i] in
        // range.
        for (qsizetype i = 0; i + 1 < original.size(); ++i) {
            QCOMPARE(QJsonDocument::fromJson(exported[i]), QJsonDocument::fromJson(original[i]));
        }
        QVERIFY(flash() == initial_);
    }
};

// This process needs no GUI application object, because the window runs in the child process
// started by run_scene().
QTEST_GUILESS_MAIN(WindowTest)
#include "window_test.moc"
