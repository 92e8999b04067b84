#include "ui/IndentationForm.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLineEdit>
#include <QPushButton>

#include <cmath>

namespace quorvex::ui {
namespace {

QString Text(double v) {
    return QString::number(v, 'g', 12);
}

// The number in the field when it is one within (low, high), else the fallback.
double Read(const QLineEdit* edit, double fallback, double low, double high) {
    bool ok = false;
    const double v = edit->text().trimmed().toDouble(&ok);
    return ok && std::isfinite(v) && v > low && v < high ? v : fallback;
}

// The default tip angle of the model of the key: the table's first where the key is none.
double AngleDefault(const QString& key) {
    const numeric::IndentModel* chosen = numeric::FindIndentModel(key.toStdString());
    for (const numeric::IndentModel& m : numeric::IndentModels())
        for (const numeric::GeometryParameter& g : m.Geometry)
            if (g.Key == "tip-angle" && (chosen == nullptr || chosen == &m)) return g.Default;
    return numeric::IndentGeometry{}.TipAngleDegrees;
}

} // namespace

IndentationForm::IndentationForm(QWidget* parent) : QDialog(parent) {
    setWindowTitle("Indentation");
    setObjectName("IndentationForm");
    ModelBox = new QComboBox(this);
    ModelBox->setObjectName("IndentModelBox");
    ModelBox->addItem("none", QString());
    for (const numeric::IndentModel& m : numeric::IndentModels())
        ModelBox->addItem(QString::fromUtf8(m.Name.data(), static_cast<int>(m.Name.size())),
                          QString::fromUtf8(m.Key.data(), static_cast<int>(m.Key.size())));
    EstimatorBox = new QComboBox(this);
    EstimatorBox->setObjectName("IndentEstimatorBox");
    for (const numeric::ContactMethodEntry& m : numeric::ContactMethods())
        EstimatorBox->addItem(QString::fromUtf8(m.Key.data(), static_cast<int>(m.Key.size())));
    auto edit = [this](const char* name) {
        auto* e = new QLineEdit(this);
        e->setObjectName(name);
        return e;
    };
    RadiusEdit = edit("IndentRadiusEdit");
    AngleEdit = edit("IndentAngleEdit");
    PoissonEdit = edit("IndentPoissonEdit");
    WeightEdit = edit("IndentWeightEdit");
    // A toggle, down while on; never the dialog's default (Enter stays Ok).
    ViscoBox = new QPushButton("power-law", this);
    ViscoBox->setObjectName("IndentViscoBox");
    ViscoBox->setCheckable(true);
    ViscoBox->setAutoDefault(false);
    ViscoT0Edit = edit("IndentViscoT0Edit");
    auto* form = new QFormLayout;
    form->addRow("model", ModelBox);
    // The geometry rows from the table's parameters, each once.
    for (const numeric::IndentModel& m : numeric::IndentModels())
        for (const numeric::GeometryParameter& g : m.Geometry) {
            QLineEdit* field = g.Key == "tip-radius" ? RadiusEdit : AngleEdit;
            if (form->labelForField(field) != nullptr) continue;
            form->addRow(QString::fromUtf8(g.Name.data(), static_cast<int>(g.Name.size())) + " (" +
                             QString::fromUtf8(g.Unit.data(), static_cast<int>(g.Unit.size())) +
                             ")",
                         field);
        }
    form->addRow("Poisson ratio", PoissonEdit);
    form->addRow("contact point estimate", EstimatorBox);
    form->addRow("contact weight (m, 0 none)", WeightEdit);
    form->addRow("viscoelastic", ViscoBox);
    form->addRow("viscoelastic t0 (s)", ViscoT0Edit);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    form->addRow(buttons);
    setLayout(form);
    // Tab goes down the fields as they are shown, whatever order they were made in.
    QWidget* previous = nullptr;
    for (int row = 0; row < form->rowCount(); ++row) {
        QLayoutItem* item = form->itemAt(row, QFormLayout::FieldRole);
        QWidget* field = item ? item->widget() : nullptr;
        if (field == nullptr || field == buttons) continue;
        if (previous) setTabOrder(previous, field);
        previous = field;
    }
    SetSettings(settings_);
    SetViscoelastic(visco_);
    // An angle still at the previous model's default follows the chosen model's default.
    connect(ModelBox, &QComboBox::currentIndexChanged, this,
            [this, previous = ModelBox->currentIndex()](int index) mutable {
                const double before = AngleDefault(ModelBox->itemData(previous).toString());
                const double after = AngleDefault(ModelBox->itemData(index).toString());
                previous = index;
                bool ok = false;
                const double shown = AngleEdit->text().trimmed().toDouble(&ok);
                if (ok && shown == before && after != before) AngleEdit->setText(Text(after));
            });
}

fits::IndentSettings IndentationForm::Settings() const {
    fits::IndentSettings s = settings_;
    const QString key = ModelBox->currentData().toString();
    s.Model = key.isEmpty() ? nullptr : numeric::FindIndentModel(key.toStdString());
    if (const numeric::ContactMethodEntry* m =
            numeric::FindContactMethod(EstimatorBox->currentText().toStdString()))
        s.Contact = m->Method;
    s.Geometry.TipRadius = Read(RadiusEdit, s.Geometry.TipRadius, 0, 1);
    s.Geometry.TipAngleDegrees = Read(AngleEdit, s.Geometry.TipAngleDegrees, 0, 90);
    s.Geometry.Poisson = Read(PoissonEdit, s.Geometry.Poisson, -1, 1);
    if (WeightEdit->text().trimmed() == "0")
        s.Weight = 0;
    else
        s.Weight = Read(WeightEdit, s.Weight, 0, 1);
    return s;
}

void IndentationForm::SetSettings(const fits::IndentSettings& s) {
    settings_ = s;
    ModelBox->setCurrentIndex(0);
    for (int i = 1; i < ModelBox->count(); ++i)
        if (s.Model && ModelBox->itemData(i).toString().toStdString() == s.Model->Key)
            ModelBox->setCurrentIndex(i);
    EstimatorBox->setCurrentText(
        QString::fromUtf8(std::string(numeric::ContactMethodOf(s.Contact).Key).c_str()));
    RadiusEdit->setText(Text(s.Geometry.TipRadius));
    AngleEdit->setText(Text(s.Geometry.TipAngleDegrees));
    PoissonEdit->setText(Text(s.Geometry.Poisson));
    WeightEdit->setText(Text(s.Weight));
}

fits::ViscoSettings IndentationForm::Viscoelastic() const {
    fits::ViscoSettings v = visco_;
    v.Enabled = ViscoBox->isChecked();
    v.T0 = Read(ViscoT0Edit, v.T0, 0, 1e300);
    return v;
}

void IndentationForm::SetViscoelastic(const fits::ViscoSettings& v) {
    visco_ = v;
    ViscoBox->setChecked(v.Enabled);
    ViscoT0Edit->setText(Text(v.T0));
}

} // namespace quorvex::ui
