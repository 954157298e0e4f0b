// tovarin-gui: the Tovarin board in a window.
#include <QApplication>
#include <QCommandLineParser>
#include <QIcon>

#include "window/main_window.h"

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    // Set before the window exists: WriteRecord::default_path() builds on the application's data
    // folder, which Qt derives from this name.
    QApplication::setApplicationName(QStringLiteral("tovarin-gui"));
    QApplication::setApplicationVersion(QStringLiteral(TOVARIN_GUI_VERSION));
    QApplication::setDesktopFileName(QStringLiteral(TOVARIN_GUI_APP_ID));
    // The desktop theme's icon is preferred, with the built-in SVG as fallback.
    QApplication::setWindowIcon(QIcon::fromTheme(QStringLiteral(TOVARIN_GUI_APP_ID),
                                                 QIcon(QStringLiteral(":/tovarin-gui.svg"))));
    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("Shows a Tovarin FPGA board's slots, programs, compares and erases them, "
                       "and starts their cores."));
    parser.addHelpOption();
    parser.addVersionOption();
    // Ends the program itself for --help, --version or an unknown option, so no window appears.
    parser.process(application);

    MainWindow window;
    window.show();
    window.start();
    return QApplication::exec();
}
