// The About box: the program's name and version.
#pragma once

#include <QDialog>

class QFrame;
class QLabel;
class QPushButton;

namespace quorvex::ui {

class TAboutForm : public QDialog {
    Q_OBJECT
  public:
    explicit TAboutForm(QWidget* parent = nullptr);

    QFrame* Bevel1 = nullptr;
    QLabel* ProductName = nullptr;
    QLabel* Version = nullptr;
    QPushButton* OKButton = nullptr;
};

} // namespace quorvex::ui
