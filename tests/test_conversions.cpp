#include <QtTest>

#include "register/conversions.h"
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
    QTest::newRow("hex all bits") << QByteArray("$FFFFFFFF") << -1;
    QTest::newRow("hex high bit") << QByteArray("$80000000") << int(-2147483647 - 1);
    QTest::newRow("hex leading zeros") << QByteArray("$000000000001") << 1;
    QTest::newRow("sign negates hex") << QByteArray("-$1") << -1;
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
    QTest::newRow("tab before") << QByteArray("\t5");
    QTest::newRow("letter") << QByteArray("12a");
    QTest::newRow("decimal point") << QByteArray("1.5");
    QTest::newRow("over max") << QByteArray("2147483648");
    QTest::newRow("under min") << QByteArray("-2147483649");
    QTest::newRow("far over") << QByteArray("99999999999999999999");
    QTest::newRow("hex over 32 bits") << QByteArray("$100000000");
    QTest::newRow("hex bad digit") << QByteArray("$1G");
    QTest::newRow("sign after prefix") << QByteArray("$-1");
    QTest::newRow("cyrillic") << B(W("Взнос 1"));
  }
  void invalidTexts() {
    QFETCH(QByteArray, text);
    const std::string message =
        FailureOf<reg::EConvertError>([&] { reg::StrToInt(text.toStdString()); });
    QCOMPARE(QByteArray::fromStdString(message), "'" + text + "' is not a valid integer value");
  }

  void integerToText_data() {
    QTest::addColumn<int>("value");
    QTest::addColumn<QByteArray>("text");
    QTest::newRow("zero") << 0 << QByteArray("0");
    QTest::newRow("negative") << -100 << QByteArray("-100");
    QTest::newRow("max") << 2147483647 << QByteArray("2147483647");
    QTest::newRow("min in full") << int(-2147483647 - 1) << QByteArray("-2147483648");
  }
  void integerToText() {
    QFETCH(int, value);
    QFETCH(QByteArray, text);
    QCOMPARE(QByteArray::fromStdString(reg::IntToStr(value)), text);
  }
};

QTEST_APPLESS_MAIN(TestConversions)
#include "test_conversions.moc"
