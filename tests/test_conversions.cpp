/*
 * Checks the conversions between texts and integers and between UTF-8 and Windows-1251, by tables
 * of cases. A function ending in _data declares typed columns and adds named rows; Qt Test then
 * runs its namesake once for each row, and QFETCH reads the columns by name. The type given to
 * QFETCH must match the one given to addColumn. The tests share no state, so a failing row leaves
 * the others unaffected. The strict UTF-8 conversion is also held against the lenient one, so a
 * change to either can fail here.
 */
#include <QtTest>

#include "register/conversions.h"
#include "register/cp1251.h"
#include "test_util.h"

class TestConversions : public QObject {
  Q_OBJECT
 private slots:
  void validTexts_data() {
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<int>("value");
    QTest::newRow("zero") << QByteArray("0") << 0;
    QTest::newRow("digits") << QByteArray("12") << 12;
    QTest::newRow("leading zeros") << QByteArray("0000000000000000012") << 12;
    QTest::newRow("max") << QByteArray("2147483647") << 2147483647;
    // The literal 2147483648 does not fit an int, so writing the minimum directly would give a
    // wider type than the column's; this expression stays an int throughout.
    QTest::newRow("min") << QByteArray("-2147483648") << int(-2147483647 - 1);
    QTest::newRow("plus sign") << QByteArray("+5") << 5;
    QTest::newRow("minus sign") << QByteArray("-5") << -5;
    QTest::newRow("leading blanks") << QByteArray("   7") << 7;
    QTest::newRow("blanks then sign") << QByteArray("  -7") << -7;
    QTest::newRow("dollar hex") << QByteArray("$1F") << 31;
    QTest::newRow("x hex") << QByteArray("x1f") << 31;
    QTest::newRow("X hex") << QByteArray("X1F") << 31;
    QTest::newRow("0x hex") << QByteArray("0x1F") << 31;
    QTest::newRow("0X hex") << QByteArray("0XaB") << 171;
    // Hex digits give the 32 bits of the result rather than a magnitude, so values above
    // 2147483647 are accepted here, while decimal 2147483648 is refused.
    QTest::newRow("hex all bits") << QByteArray("$FFFFFFFF") << -1;
    QTest::newRow("hex high bit") << QByteArray("$80000000") << int(-2147483647 - 1);
    // The limit is on the value, not on the count of digits: these twelve pass, while the nine of
    // $100000000 need a 33rd bit and fail.
    QTest::newRow("hex leading zeros") << QByteArray("$000000000001") << 1;
    QTest::newRow("sign negates hex") << QByteArray("-$1") << -1;
    // The sign is applied after the bits are read: $FFFFFFFF is -1, and its negation is 1.
    QTest::newRow("sign negates all bits") << QByteArray("-$FFFFFFFF") << 1;
    QTest::newRow("plus hex") << QByteArray("+0x10") << 16;
  }
  void validTexts() {
    QFETCH(QByteArray, text);
    QFETCH(int, value);
    QCOMPARE(reg::StrToInt(text.toStdString()), value);
  }

  void invalidTexts_data() {
    QTest::addColumn<QByteArray>("text");
    QTest::newRow("empty") << QByteArray("");
    QTest::newRow("blank only") << QByteArray(" ");
    QTest::newRow("lone minus") << QByteArray("-");
    QTest::newRow("lone plus") << QByteArray("+");
    QTest::newRow("lone dollar") << QByteArray("$");
    QTest::newRow("lone 0x") << QByteArray("0x");
    QTest::newRow("lone x") << QByteArray("x");
    QTest::newRow("blank after sign") << QByteArray("- 5");
    QTest::newRow("trailing blank") << QByteArray("7 ");
    QTest::newRow("two signs") << QByteArray("+-5");
    // Leading blanks are skipped, but other white space is not.
    QTest::newRow("tab before") << QByteArray("\t5");
    QTest::newRow("letter") << QByteArray("12a");
    QTest::newRow("decimal point") << QByteArray("1.5");
    QTest::newRow("over max") << QByteArray("2147483648");
    QTest::newRow("under min") << QByteArray("-2147483649");
    // Too large for 64 bits as well, so a range check made only after summing into a 64-bit
    // integer could miss it.
    QTest::newRow("far over") << QByteArray("99999999999999999999");
    QTest::newRow("hex over 32 bits") << QByteArray("$100000000");
    QTest::newRow("hex bad digit") << QByteArray("$1G");
    // The sign goes before the prefix: "-$1" is read, this is not.
    QTest::newRow("sign after prefix") << QByteArray("$-1");
    QTest::newRow("cyrillic") << B(W("Взнос 1"));
  }
  void invalidTexts() {
    QFETCH(QByteArray, text);
    const std::string message =
        FailureOf<reg::EConvertError>([&] { reg::StrToInt(text.toStdString()); });
    // The message must quote the text unaltered, blanks included: "7 " gives "'7 ' is not a valid
    // integer value".
    QCOMPARE(QByteArray::fromStdString(message), "'" + text + "' is not a valid integer value");
  }

  void integerToText_data() {
    QTest::addColumn<int>("value");
    QTest::addColumn<QByteArray>("text");
    QTest::newRow("zero") << 0 << QByteArray("0");
    QTest::newRow("negative") << -100 << QByteArray("-100");
    QTest::newRow("max") << 2147483647 << QByteArray("2147483647");
    // The magnitude of the minimum has no int, so a conversion that negates first and then writes
    // digits would overflow here.
    QTest::newRow("min in full") << int(-2147483647 - 1) << QByteArray("-2147483648");
  }
  void integerToText() {
    QFETCH(int, value);
    QFETCH(QByteArray, text);
    QCOMPARE(QByteArray::fromStdString(reg::IntToStr(value)), text);
  }

  // Stored UTF-8 into the program's texts: every kind of sequence, at the start, the middle and
  // the end, and runs of ASCII long enough to be copied by words, cut anywhere.
  void strictUtf8_data() {
    QTest::addColumn<QByteArray>("utf8");
    QTest::addColumn<QByteArray>("cp1251");  // empty with `refused`
    QTest::addColumn<bool>("refused");
    auto ok = [](const char* name, const QByteArray& utf8, const QByteArray& cp1251) {
      QTest::newRow(name) << utf8 << cp1251 << false;
    };
    auto bad = [](const char* name, const QByteArray& utf8) {
      QTest::newRow(name) << utf8 << QByteArray() << true;
    };
    ok("empty", "", "");
    ok("ASCII, shorter than a word", "01.02", "01.02");
    ok("ASCII, words and a tail", "01.02.1990 12:00:59 x", "01.02.1990 12:00:59 x");
    ok("Cyrillic", "Иванов Ёлкин ёж", B(W("Иванов Ёлкин ёж")));
    ok("ASCII runs between letters", "12345678Я12345678я", B(W("12345678Я12345678я")));
    // Valid UTF-8 that has no place in the code page becomes "?" and is not refused; refusal is
    // for malformed bytes alone.
    ok("U+0400, not in the code page", "\xD0\x80", "?");
    ok("Ґ, two bytes outside D0 D1", "\xD2\x90", "\xA5");
    ok("no-break space, C2 A0", "\xC2\xA0", "\xA0");
    ok("euro sign, three bytes", "\xE2\x82\xAC", "\x88");
    ok("numero sign", "\xE2\x84\x96", "\xB9");
    // The literal is split because "b" is a hex digit and would otherwise be taken into the \x80
    // escape. The four bytes are one character and give one "?".
    ok("outside the basic plane", "a\xF0\x9F\x98\x80" "b", "a?b");
    bad("stray continuation", "ab\x80");
    bad("lead cut off at the end", "abcdefghij\xD0");
    bad("lead before ASCII", "\xD0" "a");
    bad("three-byte form cut off", "\xE2\x82");
    // These bytes would decode to 0, which has a one-byte form; a longer form than needed is
    // refused.
    bad("overlong form", "\xC0\x80");
    bad("overlong three bytes", "\xE0\x80\xAF");
    bad("surrogate", "\xED\xA0\x80");
    // Decodes to U+110000, the first value past the limit.
    bad("past U+10FFFF", "\xF4\x90\x80\x80");
    bad("no such lead", "12345678\xF8\x88\x80\x80\x80");
  }
  void strictUtf8() {
    QFETCH(QByteArray, utf8);
    QFETCH(QByteArray, cp1251);
    QFETCH(bool, refused);
    // The old content shows that the conversion replaces the string and sets its length;
    // appending, or leaving a tail, would fail even the empty case.
    std::string out = "left from before, longer than any case here";
    const bool converted = reg::cp1251::FromValidUtf8(utf8.toStdString(), out);
    QCOMPARE(converted, !refused);
    // What a refused conversion leaves in the output is not checked, so callers have no promise
    // about it from this test.
    if (refused) return;
    QCOMPARE(B(out), cp1251);
    // Where the text is valid, the lenient conversion agrees.
    QCOMPARE(B(reg::cp1251::FromUtf8(utf8.toStdString())), cp1251);
  }

  // A posting's name is compared as stored with the UTF-8 form of the register's text: equal
  // exactly where the bytes are that form.
  void sameAsUtf8_data() {
    QTest::addColumn<QByteArray>("text");  // Windows-1251
    QTest::addColumn<QByteArray>("utf8");
    QTest::addColumn<bool>("same");
    auto row = [](const char* name, const std::string& text, const QByteArray& utf8, bool same) {
      QTest::newRow(name) << B(text) << utf8 << same;
    };
    row("empty", "", "", true);
    row("empty against a letter", "", "a", false);
    row("a name", W("Иванов И. И."), "Иванов И. И.", true);
    row("a name of many words", W("Петрова-Водкина Анна Сергеевна"),
        "Петрова-Водкина Анна Сергеевна", true);
    row("one letter", W("Я"), "Я", true);
    row("in another case", W("Иванов"), "иванов", false);
    // в is D0 B2 and к is D0 BA, so the texts differ in the very last byte only.
    row("its last letter's second byte", W("Иванов"), "Иванок", false);
    // Converting the stored name and comparing afterwards would find these equal, since the emoji
    // becomes "?" too; the comparison has to be of UTF-8 bytes.
    row("a character the code page lacks, shown as ?", W("Ли?"), "Ли😀", false);
    row("? as such", W("Ли?"), "Ли?", true);
    row("Ё", W("Ёлкин"), "Ёлкин", true);
    row("a three-byte form", W("€1"), "€1", true);
    row("0x98, as U+0098", "\x98", "\xC2\x98", true);
    row("one byte longer", W("Иван"), "Иван.", false);
    // The stored bytes are a true prefix of the expected form, ending after the lead byte of н, so
    // the comparison must notice the end inside a letter.
    row("cut in a letter", W("Иван"), "Ива\xD0", false);
    row("one letter shorter", W("Иван"), "Ива", false);
  }
  void sameAsUtf8() {
    QFETCH(QByteArray, text);
    QFETCH(QByteArray, utf8);
    QFETCH(bool, same);
    QCOMPARE(reg::cp1251::SameAsUtf8(text.toStdString(), utf8.toStdString()), same);
    // Equal bytes are the text's own form: the strict conversion gives the text back.
    if (same) {
      std::string out;
      QVERIFY(reg::cp1251::FromValidUtf8(utf8.toStdString(), out));
      QCOMPARE(B(out), text);
    }
  }

  // Long texts are converted many bytes at a time where they hold ASCII and the letters А..я
  // alone: each character of the table at every place of a long text (across the ends of those
  // runs, a text's last bytes, a letter cut by the end of a run), valid or refused as it is alone,
  // and converted as the lenient conversion, character by character, converts it.
  void strictUtf8InLongTexts_data() {
    QTest::addColumn<QByteArray>("piece");
    QTest::addColumn<bool>("refused");
    auto ok = [](const char* name, const QByteArray& piece) { QTest::newRow(name) << piece << false; };
    auto bad = [](const char* name, const QByteArray& piece) { QTest::newRow(name) << piece << true; };
    ok("ASCII", "z");
    ok("А, the first of the run", "\xD0\x90");
    ok("я, the last of the run", "\xD1\x8F");
    // Ё and ё share the lead bytes D0 and D1 with А..я but lie apart from them in both encodings,
    // so a fast path that tests the lead alone would convert them wrongly.
    ok("Ё, outside it", "\xD0\x81");
    ok("ё, outside it", "\xD1\x91");
    ok("U+0400, not in the code page", "\xD0\x80");
    ok("Ґ", "\xD2\x90");
    ok("euro sign", "\xE2\x82\xAC");
    ok("outside the basic plane", "\xF0\x9F\x98\x80");
    bad("stray continuation", "\x80");
    bad("lead without its second byte", "\xD0");
    bad("lead twice", "\xD0\xD0\x90");
    bad("overlong", "\xC1\x81");
    bad("surrogate", "\xED\xA0\x80");
  }
  void strictUtf8InLongTexts() {
    QFETCH(QByteArray, piece);
    QFETCH(bool, refused);
    // Words of letters and blanks, as names are, and a date.
    const QByteArray words = B(reg::cp1251::ToUtf8(W("Иванов Пётр Сергеевич 01.02.2009 Щукин")));
    // The words cut between two characters only.
    auto between = [&](int at) {
      // A byte of the form 10xxxxxx continues a character, so no cut is made before it. A cut
      // there would spoil the expected results: a dangling lead would make valid pieces fail, or
      // pair with the stray \x80 and make it valid. The size test comes first because there is no
      // byte to look at when nothing follows the piece.
      return at == words.size() || (static_cast<unsigned char>(words[at]) & 0xC0) != 0x80;
    };
    for (int before = 0; before <= 40; ++before) {
      if (!between(before)) continue;
      // Lengths at and around 16 and 32 put the piece near the end of a block or in the last
      // bytes. Those that would split a letter are skipped: 1 and 3 fall inside letters of the
      // last word.
      for (const int after : {0, 1, 2, 3, 15, 16, 17, 18, 31, 32}) {
        if (!between(words.size() - after)) continue;
        const QByteArray text = words.left(before) + piece + words.right(after);
        std::string out;
        const bool converted = reg::cp1251::FromValidUtf8(text.toStdString(), out);
        // The row's name tells only the piece, so the message adds the position at which it
        // failed.
        QVERIFY2(converted == !refused,
                 qPrintable(QString("%1 bytes before, %2 after").arg(before).arg(after)));
        if (converted) QCOMPARE(B(out), B(reg::cp1251::FromUtf8(text.toStdString())));
      }
    }
  }
};

// The class is declared in a .cpp file, so its moc output has to be included after it for the
// slots to be found and linked.
QTEST_APPLESS_MAIN(TestConversions)
#include "test_conversions.moc"
