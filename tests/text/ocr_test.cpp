#include "text/ocr.h"
#include <QTest>
class OcrTest : public QObject {
    Q_OBJECT
};
QTEST_MAIN(OcrTest)
#include "ocr_test.moc"
