// Controls on Qt widgets: the form's window, push buttons and progress bars.
#include <QCloseEvent>
#include <QFont>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QShowEvent>
#include <QTextDocument>
#include <QVariant>
#include <QWidget>
#include <QWindow>

#include <algorithm>
#include <vector>

#include "vcl/Vcl.h"
#include "vcl/VclInternal.h"

namespace {

constexpr const char* TabOrderProperty = "trovamelTabOrder";
constexpr const char* HintProperty = "trovamelHint";

// The window of a TForm: asks OnCloseQuery before closing, and keeps the outer size it was given
// once the frame is known.
class TFormWidget : public QWidget {
public:
  explicit TFormWidget(TForm* Form) : FForm(Form) {}
  void Detach() { FForm = nullptr; }

  void SetOuterSize(int Width, int Height) {
    FOuterWidth = Width;
    FOuterHeight = Height;
    ApplyOuterSize();
  }

  QMargins Frame() const { return windowHandle() != nullptr ? windowHandle()->frameMargins() : QMargins(); }

protected:
  void closeEvent(QCloseEvent* Event) override {
    bool CanClose = true;
    if (FForm != nullptr && !FForm->Destroying()) {
      if (TForm::TCloseQueryEvent Handler = FForm->OnCloseQuery()) {
        bool Completed = false;
        GuardedCall([&] {
          Handler(FForm, CanClose);
          Completed = true;
        });
        // A handler that failed did not say the window may close.
        if (!Completed) CanClose = false;
      }
    }
    if (!CanClose) {
      Event->ignore();
      return;
    }
    Event->accept();
    if (FForm != nullptr) vcl_internal::FormClosed(FForm);
  }

  void showEvent(QShowEvent* Event) override {
    QWidget::showEvent(Event);
    // The platform knows the frame only once the window exists.
    ApplyOuterSize();
  }

private:
  void ApplyOuterSize() {
    if (FOuterWidth < 0) return;
    const QMargins M = Frame();
    resize(std::max(0, FOuterWidth - M.left() - M.right()), std::max(0, FOuterHeight - M.top() - M.bottom()));
  }

  TForm* FForm;
  int FOuterWidth = -1;
  int FOuterHeight = -1;
};

// Moves Widget to position Order among the siblings that were given a tab order (the others shift,
// as a tab order is a place in a list), then chains the focusable ones in that order.
void ApplyTabOrder(QWidget* Widget, int Order) {
  if (Widget == nullptr) return;
  QWidget* Parent = Widget->parentWidget();
  if (Parent == nullptr) return;
  std::vector<QWidget*> Ordered;
  for (QObject* Child : Parent->children())
    if (auto* W = qobject_cast<QWidget*>(Child);
        W != nullptr && W != Widget && W->property(TabOrderProperty).isValid())
      Ordered.push_back(W);
  std::stable_sort(Ordered.begin(), Ordered.end(), [](QWidget* A, QWidget* B) {
    return A->property(TabOrderProperty).toInt() < B->property(TabOrderProperty).toInt();
  });
  const auto Place = static_cast<std::size_t>(std::clamp(Order, 0, static_cast<int>(Ordered.size())));
  Ordered.insert(Ordered.begin() + static_cast<std::ptrdiff_t>(Place), Widget);
  QWidget* Previous = nullptr;
  for (std::size_t I = 0; I < Ordered.size(); ++I) {
    Ordered[I]->setProperty(TabOrderProperty, static_cast<int>(I));
    // Qt leaves widgets that take no focus (a progress bar) out of the chain.
    if (Ordered[I]->focusPolicy() == Qt::NoFocus) continue;
    if (Previous != nullptr) QWidget::setTabOrder(Previous, Ordered[I]);
    Previous = Ordered[I];
  }
}

QWidget* WidgetOf(TControl* Control) {
  return Control != nullptr ? Control->Widget() : nullptr;
}

} // namespace

// The widget may go first (Qt deletes children with their parent window): hold it weakly.
struct TControl::Impl {
  QPointer<QWidget> W;
};

TControl::TControl(TComponent* Owner, QWidget* Widget) : TComponent(Owner), FImpl(std::make_unique<Impl>()) {
  FImpl->W = Widget;
}

TControl::~TControl() {
  MarkDestroying();
  if (FImpl->W) delete FImpl->W.data();
}

QWidget* TControl::Widget() const {
  return FImpl->W.data();
}

void TControl::SetName(const std::string& Value) {
  FName = Value;
  if (FImpl->W) FImpl->W->setObjectName(QString::fromStdString(Value));
}

void TControl::SetBounds(int Left, int Top, int Width, int Height) {
  QWidget* W = FImpl->W;
  if (W == nullptr) return;
  if (auto* Form = dynamic_cast<TFormWidget*>(W)) {
    // A window's position is its frame's.
    Form->move(Left, Top);
    Form->SetOuterSize(Width, Height);
    return;
  }
  W->setGeometry(Left, Top, Width, Height);
}

int TControl::Left() const {
  return FImpl->W ? FImpl->W->x() : 0;
}

int TControl::Top() const {
  return FImpl->W ? FImpl->W->y() : 0;
}

int TControl::Width() const {
  QWidget* W = FImpl->W;
  if (W == nullptr) return 0;
  if (auto* Form = dynamic_cast<TFormWidget*>(W))
    return W->width() + Form->Frame().left() + Form->Frame().right();
  return W->width();
}

int TControl::Height() const {
  QWidget* W = FImpl->W;
  if (W == nullptr) return 0;
  if (auto* Form = dynamic_cast<TFormWidget*>(W))
    return W->height() + Form->Frame().top() + Form->Frame().bottom();
  return W->height();
}

// The control's own setting, whatever its parent's.
bool TControl::Enabled() const {
  return FImpl->W && !FImpl->W->testAttribute(Qt::WA_ForceDisabled);
}

void TControl::SetEnabled(bool Value) {
  if (FImpl->W) FImpl->W->setEnabled(Value);
}

// The widget only keeps the pointer until the form is built.
TForm::TForm(TComponent* Owner) : TControl(Owner, new TFormWidget(this)) {
  // The desktop's sans-serif at 8 points stands in for the classic dialog font.
  QFont Font(QStringLiteral("Sans Serif"), 8);
  Font.setStyleHint(QFont::SansSerif);
  Widget()->setFont(Font);
}

TForm::~TForm() {
  MarkDestroying();
  if (auto* W = static_cast<TFormWidget*>(Widget())) W->Detach();
}

std::string TForm::Caption() const {
  return Widget() ? Widget()->windowTitle().toStdString() : std::string();
}

void TForm::SetCaption(const std::string& Value) {
  if (Widget()) Widget()->setWindowTitle(QString::fromStdString(Value));
}

void TForm::Show() {
  if (Widget()) Widget()->show();
}

void TForm::Close() {
  if (Widget()) Widget()->close();
}

void TForm::Quit() {
  FQuitting = true;
  Close();
}

void TForm::SetActiveControl(TControl* Control) {
  if (Control != nullptr && Control->Widget() != nullptr) Control->Widget()->setFocus(Qt::OtherFocusReason);
}

bool TForm::Visible() const {
  return Widget() && Widget()->isVisible();
}

bool TForm::Active() const {
  return Widget() && Widget()->isActiveWindow();
}

TButton::TButton(TControl* Parent) : TControl(Parent, new QPushButton(WidgetOf(Parent))) {
  auto* Button = static_cast<QPushButton*>(Widget());
  // The connection dies with the button widget, which never outlives this object.
  QObject::connect(Button, &QPushButton::clicked, Button, [this] { Click(); });
}

std::string TButton::Caption() const {
  return Widget() ? static_cast<QPushButton*>(Widget())->text().toStdString() : std::string();
}

void TButton::SetCaption(const std::string& Value) {
  if (Widget()) static_cast<QPushButton*>(Widget())->setText(QString::fromStdString(Value));
}

void TButton::Click() {
  if (!Enabled() || !FOnClick) return;
  // A copy: the handler may replace OnClick or release the button.
  TNotifyEvent Handler = FOnClick;
  GuardedCall([&] { Handler(this); });
}

void TButton::SetTabOrder(int Order) {
  ApplyTabOrder(Widget(), Order);
}

namespace {

// A bar whose text is ours, not a percentage; cut to the bar's width, so that a style that draws it
// beside the groove never squeezes the groove away.
class TBarWidget : public QProgressBar {
public:
  explicit TBarWidget(QWidget* Parent) : QProgressBar(Parent) {}

  void SetShown(const QString& Text) {
    FText = Text;
    setTextVisible(!Text.isEmpty());
    update();
  }
  const QString& Shown() const { return FText; }

  QString text() const override {
    const int Room = std::max(0, width() - 2 * TextMargin);
    return fontMetrics().elidedText(FText, Qt::ElideRight, Room);
  }

private:
  static constexpr int TextMargin = 4;
  QString FText;
};

TBarWidget* BarOf(const TProgressBar* Control) {
  return static_cast<TBarWidget*>(Control->Widget());
}

} // namespace

TProgressBar::TProgressBar(TControl* Parent) : TControl(Parent, new TBarWidget(WidgetOf(Parent))) {
  auto* Bar = BarOf(this);
  Bar->setRange(0, 100);
  Bar->setValue(0);
  Bar->setTextVisible(false);
  // Centred, every style draws the text over the bar (with a shadow where the chunks lie under it),
  // and the groove keeps the bar's whole width.
  Bar->setAlignment(Qt::AlignCenter);
}

int TProgressBar::Min() const {
  return BarOf(this) ? BarOf(this)->minimum() : 0;
}

void TProgressBar::SetMin(int Value) {
  if (BarOf(this)) BarOf(this)->setMinimum(Value);
}

int TProgressBar::Max() const {
  return BarOf(this) ? BarOf(this)->maximum() : 0;
}

void TProgressBar::SetMax(int Value) {
  if (BarOf(this)) BarOf(this)->setMaximum(Value);
}

int TProgressBar::Position() const {
  return BarOf(this) ? BarOf(this)->value() : 0;
}

// Out of range values are clamped, where Qt would leave the bar as it was.
void TProgressBar::SetPosition(int Value) {
  if (QProgressBar* Bar = BarOf(this)) Bar->setValue(std::clamp(Value, Bar->minimum(), Bar->maximum()));
}

void TProgressBar::SetTabOrder(int Order) {
  ApplyTabOrder(Widget(), Order);
}

std::string TProgressBar::Text() const {
  return BarOf(this) ? BarOf(this)->Shown().toStdString() : std::string();
}

void TProgressBar::SetText(const std::string& Value) {
  if (TBarWidget* Bar = BarOf(this)) Bar->SetShown(QString::fromStdString(Value));
}

std::string TProgressBar::Hint() const {
  return BarOf(this) ? BarOf(this)->property(HintProperty).toString().toStdString() : std::string();
}

void TProgressBar::SetHint(const std::string& Value) {
  TBarWidget* Bar = BarOf(this);
  if (Bar == nullptr) return;
  const QString Plain = QString::fromStdString(Value);
  Bar->setProperty(HintProperty, Plain);
  // As plain text whatever it holds: a file's name may look like markup.
  Bar->setToolTip(Plain.isEmpty() ? QString() : Qt::convertFromPlainText(Plain, Qt::WhiteSpacePre));
}
