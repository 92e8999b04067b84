// The layout tests' application: Qt's offscreen platform with one 1600 x 900 screen, at the scale
// factor given as --scale-factor=N (1 by default), set before the application is made.
#include <QApplication>

#include <gtest/gtest.h>

#include <cstring>

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    QByteArray factor = "1";
    for (int i = 1; i < argc; ++i)
        if (std::strncmp(argv[i], "--scale-factor=", 15) == 0) factor = argv[i] + 15;
    qputenv("QT_QPA_PLATFORM", QByteArray("offscreen:configfile=") + QUORVEX_LAYOUT_SCREEN);
    qputenv("QT_SCALE_FACTOR", factor);
    qunsetenv("QT_SCREEN_SCALE_FACTORS");
    qunsetenv("QT_AUTO_SCREEN_SCALE_FACTOR");
    QApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
