/*
 * Builds the pad rack from a header, a grid of pad buttons and a line for the selected pad, and
 * keeps them in step with the pad kit controller. Each refresh is triggered by the controller's
 * state or selection signal, or by setPlayingSlot. It pushes every slot's assignment, selected
 * flag and playing flag into that slot's button, then rewrites the selected pad's line in place.
 * Clicking a pad selects it through the controller and previews it when it holds an assignment.
 * Slider moves go back to the controller for the selected slot; signals are blocked while refresh
 * sets the sliders.
 */
#include "VellumtideAU/Window/VellumtidePadRackView.h"

#include "Platform/UI/Drawing.h"
#include "Platform/UI/Glyphs.h"
#include "Platform/UI/Palette.h"
#include "VellumtideAU/Window/VellumtideWaveforms.h"
#include "VellumtideAU/Window/VellumtideWindowKit.h"

#include <QGridLayout>
#include <QPainter>
#include <QPainterPath>
#include <QSignalBlocker>
#include <QSlider>
#include <QVBoxLayout>
#include <cmath>

using namespace VellumtideWindowKit;
using vt::ui::FontWeight;
namespace palette = vt::ui::palette;

namespace {

// Values are stored on the sliders as integers scaled by this: a volume of 1.25 sits at position
// 1250, so three decimals survive the round trip.
constexpr int sliderSteps = 1000; // slider positions per unit of value

QString twoDigits(std::int64_t number) {
    // Pads at least two digits without cutting longer numbers: 1 gives "01", 100 gives "100".
    // Callers pass slot + 1, so slot 0 shows as 01.
    return QString::asprintf("%02lld", static_cast<long long>(number));
}

// A tuning slider: 96 points wide where the line has the room, narrower (down to
// leastSliderWidth) where it has not, so the selected pad's line never wraps.
class TuningSlider final : public QSlider {
public:
    static constexpr int fullWidth = 96;
    static constexpr int leastSliderWidth = 40;

    TuningSlider(double minimum, double maximum, const QColor& tint, QWidget* parent)
        : QSlider(Qt::Horizontal, parent) {
        // The bounds are rounded the same way as sliderPosition, so a value at either end lands
        // exactly on the range edge; the pitch slider's ±12 becomes -12000..12000.
        setRange(int(std::lround(minimum * sliderSteps)), int(std::lround(maximum * sliderSteps)));
        setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
        setMaximumWidth(fullWidth);
        // Takes no keyboard focus, so it moves only by pointer or by setValue.
        setFocusPolicy(Qt::NoFocus);
        setStyleSheet(
            QStringLiteral("QSlider::groove:horizontal { height: 4px; background: rgba(255,255,255,40);"
                           " border-radius: 2px; }"
                           "QSlider::sub-page:horizontal { background: %1; border-radius: 2px; }"
                           "QSlider::handle:horizontal { background: white; width: 12px; height: 12px;"
                           " margin: -4px 0; border-radius: 6px; }")
                .arg(tint.name()));
    }
    // The layout gets fullWidth when there is room and may shrink the slider to leastSliderWidth;
    // the height stays the style's own.
    QSize sizeHint() const override { return {fullWidth, QSlider::sizeHint().height()}; }
    QSize minimumSizeHint() const override { return {leastSliderWidth, QSlider::minimumSizeHint().height()}; }
};

int sliderPosition(double value) {
    // Rounds to the nearest position rather than truncating, so a product a hair under a whole
    // number does not drop a step; -3.5 semitones gives -3500.
    return int(std::lround(value * sliderSteps));
}

} // namespace

// Indexed by slot: slot 0 is C1 and slot 15 is D#2, one label per entry of pads.
const std::array<const char*, 16> VellumtidePadRackView::noteLabels{
    "C1", "C#1", "D1", "D#1", "E1", "F1", "F#1", "G1", "G#1", "A1", "A#1", "B1", "C2", "C#2", "D2", "D#2"};

VellumtidePadButton::VellumtidePadButton(std::int64_t slot, QString noteLabel, QWidget* parent)
    : QAbstractButton(parent), slotIndex(slot), noteLabel(std::move(noteLabel)),
      waveform(new VellumtidePadTinyWaveform(this)) {
    setFixedHeight(52);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::NoFocus);
    // Starts as an empty, unselected, silent pad, so the tooltip, accessible name and waveform are
    // set before the rack's first refresh.
    setContent(std::nullopt, false, false);
}

void VellumtidePadButton::setContent(std::optional<VellumtidePadAssignment> assignment, bool isSelected,
                                     bool isPlaying) {
    content = std::move(assignment);
    selected = isSelected;
    playing = isPlaying;
    // The tooltip and accessible name share one text: "Preview" plus the title for an assigned
    // pad, "Empty pad" otherwise.
    QString help = content ? QStringLiteral("Preview ") + VellumtideWindowKit::text(content->title)
                           : QStringLiteral("Empty pad");
    setToolTip(help);
    setAccessibleName(help);
    // An empty pad gets a faint white waveform; an assigned pad gets cyan, at 0.95 while playing
    // and 0.66 otherwise.
    QColor waveColor =
        !content ? vt::ui::white(0.14) : vt::ui::withOpacity(palette::cyan, playing ? 0.95 : 0.66);
    waveform->setContent(content ? content->peaks : std::vector<float>{}, waveColor);
    // paintEvent reads content, selected and playing, so a repaint is scheduled after every
    // change.
    update();
}

QSize VellumtidePadButton::minimumSizeHint() const {
    const int note = QFontMetrics(vt::ui::monospacedFont(8, FontWeight::bold)).horizontalAdvance(noteLabel);
    const int number =
        QFontMetrics(vt::ui::monospacedFont(7, FontWeight::bold)).horizontalAdvance(twoDigits(slotIndex + 1));
    // 7 inset + note width + 3 gap + digit width + 7 inset. The digits count as no less than 9,
    // the width of the play mark drawn at the top line's right, so an assigned pad's mark never
    // overlaps its note name.
    return {7 + note + 3 + std::max(number, 9) + 7, 52};
}

void VellumtidePadButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // Inset by 0.7, half the widest outline pen (1.4), so the selected outline is not clipped at
    // the widget edge.
    const QRectF card = QRectF(rect()).adjusted(0.7, 0.7, -0.7, -0.7);
    QPainterPath shape;
    shape.addRoundedRect(card, 7, 7);
    // Three strokes with pens 2, 4 and 6 wide at 0.06 opacity overlap most near the edge, so the
    // glow is densest there. They are drawn before the translucent fill and outline.
    if (playing) // the soft cyan glow of a sounding pad
        for (int ring = 1; ring <= 3; ++ring) {
            painter.setPen(QPen(vt::ui::withOpacity(palette::cyan, 0.06), ring * 2.0));
            painter.drawPath(shape);
        }
    painter.fillPath(shape, vt::ui::white(content ? 0.07 : 0.035));
    // Selection wins over assignment: a selected pad is outlined in cyan whether or not it holds a
    // sample.
    QPen outline = selected              ? QPen(vt::ui::withOpacity(palette::cyan, 0.85), 1.4)
                   : content.has_value() ? QPen(vt::ui::withOpacity(palette::amber, 0.22), 1)
                                         : QPen(vt::ui::white(0.06), 1);
    painter.setPen(outline);
    painter.drawPath(shape);

    // The same 7-point side inset that minimumSizeHint counts.
    const QRectF inner = QRectF(rect()).adjusted(7, 6, -7, -6);
    // Top line: note name, then the pad number (empty) or the play mark (assigned).
    QRectF topLine(inner.left(), inner.top(), inner.width(), 10);
    painter.setFont(vt::ui::monospacedFont(8, FontWeight::bold));
    painter.setPen(selected ? palette::cyan : vt::ui::white(0.4));
    painter.drawText(topLine, Qt::AlignLeft | Qt::AlignVCenter, noteLabel);
    if (content) {
        // The 9-point box at the line's right end is the width minimumSizeHint reserves with its
        // floor of 9.
        QRectF mark(topLine.right() - 9, topLine.top(), 9, topLine.height());
        vt::ui::paintGlyph(painter, mark, playing ? "stop.fill" : "play.fill", 7,
                           playing ? palette::amber : vt::ui::withOpacity(palette::cyan, 0.8));
    } else {
        painter.setFont(vt::ui::monospacedFont(7, FontWeight::bold));
        painter.setPen(vt::ui::white(0.25));
        painter.drawText(topLine, Qt::AlignRight | Qt::AlignVCenter, twoDigits(slotIndex + 1));
    }
    // Title line.
    QRectF titleLine(inner.left(), topLine.bottom() + 3, inner.width(), 10);
    QFont titleFont = vt::ui::systemFont(8, FontWeight::bold);
    painter.setFont(titleFont);
    painter.setPen(vt::ui::white(content ? 0.78 : 0.26));
    QString title = content ? VellumtideWindowKit::text(content->title) : QStringLiteral("Empty");
    // The title is elided on the right to the line's width, so a long title never runs under the
    // waveform or past the card.
    painter.drawText(titleLine, Qt::AlignLeft | Qt::AlignVCenter,
                     QFontMetrics(titleFont).elidedText(title, Qt::ElideRight, int(titleLine.width())));
}

// Below the two text lines: 6 + 10 + 3 + 10 + 3 points from the top.
void VellumtidePadButton::resizeEvent(QResizeEvent*) {
    // Spans the pad's width less 7 on each side, clamped at zero for a pad narrower than 14. It is
    // 13 high, so it ends at 45 of the 52-point height.
    waveform->setGeometry(7, 32, std::max(width() - 14, 0), 13);
}

VellumtidePadRackView::VellumtidePadRackView(VellumtidePadKitController* controller,
                                             std::function<void(std::int64_t)> previewAction, QWidget* parent)
    : QWidget(parent), controller(controller), previewAction(std::move(previewAction)) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(10, 10, 10, 10);
    column->setSpacing(9);
    // Added top to bottom: header, grid, then the selected pad's line.
    column->addWidget(makeHeader());
    column->addWidget(makePadGrid());
    column->addWidget(makeSelectedPadControls());
    // Both a state change and a selection change redraw every pad, because either can alter a
    // pad's colours and the selected line.
    connect(controller, &VellumtidePadKitController::stateChanged, this, &VellumtidePadRackView::refresh);
    connect(controller, &VellumtidePadKitController::selectedSlotChanged, this,
            &VellumtidePadRackView::refresh);
    // One refresh up front shows the controller's current kit before any signal arrives.
    refresh();
}

QWidget* VellumtidePadRackView::makeHeader() {
    auto* header = new QWidget(this);
    auto* row = vt::ui::makeRow(header, 8);
    row->addWidget(glyphLabel("square.grid.2x2.fill", 11, palette::cyan));
    row->addWidget(wholeTextLabel(QStringLiteral("VELLUMTIDE PADS"),
                                  vt::ui::monospacedFont(10, FontWeight::bold), palette::cyan));
    row->addWidget(wholeTextLabel(QStringLiteral("C1-D#2"), vt::ui::monospacedFont(9, FontWeight::bold),
                                  vt::ui::white(0.35)));
    row->addStretch(1);
    return header;
}

// Two rows of eight pads, 46 points wide or more where the rack has the room; in a narrower
// window the pads narrow down to what their top line needs, so all sixteen stay in view.
QWidget* VellumtidePadRackView::makePadGrid() {
    grid = new QWidget(this);
    auto* cells = new QGridLayout(grid);
    cells->setContentsMargins(0, 0, 0, 0);
    cells->setHorizontalSpacing(6);
    cells->setVerticalSpacing(6);
    // Slot s goes to row s / 8 and column s % 8: slot 11 is row 1, column 3.
    for (std::int64_t slot = 0; slot < VellumtidePadKitState::slotCount; ++slot) {
        auto* pad = new VellumtidePadButton(slot, QString::fromLatin1(noteLabels[std::size_t(slot)]), grid);
        // The slot is captured by value, so each button reports its own slot when clicked.
        connect(pad, &QAbstractButton::clicked, this, [this, slot] { tap(slot); });
        pads[std::size_t(slot)] = pad;
        cells->addWidget(pad, int(slot / 8), int(slot % 8));
    }
    // Equal stretch on all eight columns shares the rack's width evenly among the pads.
    for (int column = 0; column < 8; ++column)
        cells->setColumnStretch(column, 1);
    return grid;
}

// One line 24 points high whatever pad is selected: where it runs short of room the title gives
// way first, down to 80 points, then the sliders narrow; the line never wraps, so selecting
// another pad moves nothing below the rack.
QWidget* VellumtidePadRackView::makeSelectedPadControls() {
    line = new QWidget(this);
    line->setFixedHeight(24);
    auto* row = vt::ui::makeRow(line, 9);
    padNumber = textLabel({}, vt::ui::monospacedFont(9, FontWeight::bold), palette::cyan, line);
    // A fixed width keeps the title starting at the same place whichever pad number is shown.
    padNumber->setFixedWidth(48);
    padTitle = textLabel({}, vt::ui::systemFont(10, FontWeight::bold), vt::ui::white(0.76), line);
    padTitle->setMinimumWidth(80);
    // It asks for no more than its least width, and takes whatever the sliders leave.
    padTitle->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    row->addWidget(padNumber);
    row->addWidget(padTitle, 1);

    tuning = new QWidget(line);
    tuning->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    auto* controls = vt::ui::makeRow(tuning, 9);
    auto* volumeCaption = wholeTextLabel(QStringLiteral("VOL"), vt::ui::monospacedFont(8, FontWeight::bold),
                                         vt::ui::white(0.34), tuning);
    // The range 0..volumeSliderMaximum gives positions 0..1250.
    volume = new TuningSlider(0, volumeSliderMaximum, palette::cyan, tuning);
    volume->setAccessibleName(QStringLiteral("Volume"));
    auto* pitchCaption = wholeTextLabel(QStringLiteral("PITCH"), vt::ui::monospacedFont(8, FontWeight::bold),
                                        vt::ui::white(0.34), tuning);
    pitch = new TuningSlider(-pitchSliderRange, pitchSliderRange, palette::amber, tuning);
    pitch->setAccessibleName(QStringLiteral("Pitch"));
    pitchValue = textLabel({}, vt::ui::monospacedFont(8, FontWeight::bold), palette::amber, tuning);
    // A fixed width keeps the sliders in place as the text changes between "+12.0" and "-3.5".
    pitchValue->setFixedWidth(38);
    pitchValue->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    for (QWidget* widget : {static_cast<QWidget*>(volumeCaption), static_cast<QWidget*>(volume),
                            static_cast<QWidget*>(pitchCaption), static_cast<QWidget*>(pitch),
                            static_cast<QWidget*>(pitchValue)})
        controls->addWidget(widget);
    row->addWidget(tuning);

    // The position is turned back into a value (1250 gives 1.25) and applied to whichever slot is
    // selected at that moment. It is skipped once the controller, held by a QPointer, is gone.
    connect(volume, &QSlider::valueChanged, this, [this](int position) {
        if (controller)
            controller->setVolume(double(position) / sliderSteps, controller->selectedSlot());
    });
    connect(pitch, &QSlider::valueChanged, this, [this](int position) {
        if (controller)
            controller->setPitch(double(position) / sliderSteps, controller->selectedSlot());
    });
    return line;
}

void VellumtidePadRackView::setPlayingSlot(std::optional<std::int64_t> slot) {
    // Stored, then refresh repaints every pad, so the previous playing pad loses its glow and the
    // new one gains it.
    playing = slot;
    refresh();
}

void VellumtidePadRackView::tap(std::int64_t slot) {
    if (!controller)
        return;
    // Selecting comes first, so the pad is highlighted even when it is empty and no preview
    // follows.
    controller->setSelectedSlot(std::clamp<std::int64_t>(slot, 0, VellumtidePadKitState::slotCount - 1));
    // Preview runs only for an assigned pad, and only when a callback was given.
    if (controller->state().assignment(slot) && previewAction)
        previewAction(slot);
}

void VellumtidePadRackView::refresh() {
    // The controller is a QPointer and reads null once destroyed; the rack then keeps what it last
    // showed.
    if (!controller)
        return;
    const auto& kit = controller->state();
    for (std::int64_t slot = 0; slot < VellumtidePadKitState::slotCount; ++slot)
        pads[std::size_t(slot)]->setContent(kit.assignment(slot), controller->selectedSlot() == slot,
                                            playing && *playing == slot);
    refreshSelectedPadControls();
}

// Updated in place (never rebuilt), so a slider being dragged keeps its grab.
void VellumtidePadRackView::refreshSelectedPadControls() {
    // There is no null check here: refresh, the only caller, has already returned when the
    // controller is gone.
    const std::int64_t slot = controller->selectedSlot();
    const auto assignment = controller->state().assignment(slot);
    // Shown 1-based: slot 0 reads "PAD 01".
    padNumber->setText(QStringLiteral("PAD ") + twoDigits(slot + 1));
    padTitle->setText(assignment ? text(assignment->title) : QStringLiteral("Empty"));
    padTitle->setColor(vt::ui::white(assignment ? 0.76 : 0.34));
    // An empty pad hides the sliders and pitch text, and the sliders are not set below.
    tuning->setVisible(assignment.has_value());
    if (!assignment)
        return;
    // The blockers stop setValue from emitting valueChanged, which would write the value straight
    // back to the controller.
    QSignalBlocker volumeBlocker(volume), pitchBlocker(pitch);
    // A slider held under the pointer is left alone, so a refresh caused by its own drag cannot
    // move the handle away from the pointer.
    if (!volume->isSliderDown())
        volume->setValue(sliderPosition(double(assignment->volume)));
    if (!pitch->isSliderDown())
        pitch->setValue(sliderPosition(assignment->pitchSemitones));
    // The pitch text is updated even during a drag, so it follows the handle.
    pitchValue->setText(formattedPitch(assignment->pitchSemitones));
}

// These read back what refreshSelectedPadControls last wrote into the labels.
QString VellumtidePadRackView::selectedPadTitle() const {
    return padTitle->text();
}

QString VellumtidePadRackView::selectedPadNumber() const {
    return padNumber->text();
}

QString VellumtidePadRackView::pitchText() const {
    return pitchValue->text();
}

QString VellumtidePadRackView::formattedPitch(double semitones) {
    // One decimal with a sign always shown: 0.04 prints "+0.0".
    return QString::asprintf("%+.1f", semitones);
}

void VellumtidePadRackView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // Draws a rounded box of radius 8 in the surface colour with a 1-point faint white border
    // behind all the children.
    vt::ui::paintRoundedBox(painter, QRectF(rect()), palette::surface, 8,
                            vt::ui::Border{vt::ui::white(0.07), 1});
}
