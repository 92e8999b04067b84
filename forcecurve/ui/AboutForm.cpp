#include "ui/AboutForm.h"

#include "ui/FormFont.h"

#include <QFrame>
#include <QLabel>
#include <QPalette>
#include <QPushButton>
#include <QStyle>

namespace quorvex::ui {

TAboutForm::TAboutForm(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                          Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint) {
    setFont(FormFont());
    setObjectName("AboutForm");
    setWindowTitle(" About Quorvex");
    setFixedSize(264, 152);
    move(99, 152);

    Bevel1 = new QFrame(this);
    Bevel1->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    Bevel1->setGeometry(8, 8, 249, 97);

    ProductName = new QLabel("Quorvex", this);
    QFont nameFont = ProductName->font();
    nameFont.setPixelSize(19);
    ProductName->setFont(nameFont);
    QPalette namePalette = ProductName->palette();
    namePalette.setColor(QPalette::WindowText, Qt::black);
    ProductName->setPalette(namePalette);
    ProductName->move(32, 16);
    ProductName->adjustSize();

    Version = new QLabel("Version " QUORVEX_VERSION, this); // the project's version
    Version->move(32, 40);
    Version->adjustSize();

    OKButton = new QPushButton(style()->standardIcon(QStyle::SP_DialogOkButton), "OK", this);
    OKButton->setGeometry(96, 120, 75, 25);
    OKButton->setDefault(true);
    connect(OKButton, &QPushButton::clicked, this, &QDialog::accept);
}

} // namespace quorvex::ui
