#include "first_paint_probe.h"

#include <QApplication>
#include <QEvent>
#include <QFile>
#include <QTimer>
#include <QWidget>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

namespace {

long long NowNs() {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  return ts.tv_sec * 1'000'000'000LL + ts.tv_nsec;
}

long PeakKb() {
  QFile status("/proc/self/status");
  if (!status.open(QIODevice::ReadOnly)) return -1;
  for (const QByteArray& line : status.readAll().split('\n'))
    if (line.startsWith("VmHWM:")) return line.mid(6).trimmed().split(' ').first().toLong();
  return -1;
}

// With STARTUP_MAPS=<file>: the process's memory maps as they are at the report (/proc/self/smaps)
// into <file>, and into <file>.pages each mapping's line followed by one character a page, 1 where
// the page is in the process's memory (/proc/self/pagemap), so that two programs can be compared
// page by page. Written after the peak is read: it does not count in the figure.
void WriteMaps(const QString& path) {
  QFile smaps("/proc/self/smaps");
  QFile out(path);
  if (smaps.open(QIODevice::ReadOnly) && out.open(QIODevice::WriteOnly)) out.write(smaps.readAll());
  QFile maps("/proc/self/maps");
  QFile pagemap("/proc/self/pagemap");
  QFile pages(path + ".pages");
  if (!maps.open(QIODevice::ReadOnly) || !pagemap.open(QIODevice::ReadOnly) ||
      !pages.open(QIODevice::WriteOnly))
    return;
  for (const QByteArray& line : maps.readAll().split('\n')) {
    if (line.isEmpty()) continue;
    const QList<QByteArray> range = line.left(line.indexOf(' ')).split('-');
    const qulonglong begin = range[0].toULongLong(nullptr, 16);
    const qulonglong end = range[1].toULongLong(nullptr, 16);
    QByteArray present;
    if (pagemap.seek(static_cast<qint64>(begin / 4096 * 8))) {
      const QByteArray entries = pagemap.read(static_cast<qint64>((end - begin) / 4096 * 8));
      for (qsizetype i = 0; i + 8 <= entries.size(); i += 8) {
        quint64 entry = 0;
        std::memcpy(&entry, entries.constData() + i, sizeof entry);
        present += (entry >> 63) ? '1' : '0';
      }
    }
    pages.write(line + '\n' + present + '\n');
  }
}

class Probe : public QObject {
 public:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (!seen_ && event->type() == QEvent::Paint && watched->isWidgetType() &&
        static_cast<QWidget*>(watched)->isWindow()) {
      seen_ = true;
      const long long at = NowNs();
      // Once painting is done and the loop settles, report and leave.
      QTimer::singleShot(300, qApp, [at] {
        std::printf("first_paint_ns=%lld peak_kb=%ld\n", at, PeakKb());
        std::fflush(stdout);
        if (const char* maps = std::getenv("STARTUP_MAPS")) WriteMaps(QString::fromLocal8Bit(maps));
        QCoreApplication::exit(0);
      });
    }
    return false;
  }

 private:
  bool seen_ = false;
};

}  // namespace

void ProbeFirstPaint(QApplication& app) {
  app.installEventFilter(new Probe);
}
