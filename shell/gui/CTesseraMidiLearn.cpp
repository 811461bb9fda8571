/*
 * Builds the MIDI-learn menu of one parameter and runs its commands. The constructor looks up the
 * parameter's first assignment once, creates the actions and disables those that need an
 * assignment; buildMenu then makes menu items whose clicks call trigger(). A trigger goes back to
 * InstanceAssignments with the target and parameter index instead of keeping an assignment
 * pointer, so it works on the assignments as they stand at the click. Successful edits emit
 * dspStateChanged, while the two learn commands only leave a request there between triggerStart
 * and triggerEnd.
 */
#include "shell/gui/CTesseraMidiLearn.h"

#include "shell/InstanceAssignments.h"
#include "shell/gui/Router.h"

#include <QAction>
#include <QMenu>

MidiLearnAction::MidiLearnAction(InstanceAssignments* assignments, orbPlugin::IDSPInterface* target,
                                 int parameterIndex)
    : assignments_(assignments), target_(target), parameterIndex_(parameterIndex),
      enabled_(assignments && target) {}

const CTesseraAssignment* MidiLearnAction::firstAssignment(int* controller) const {
    return assignments_ ? assignments_->firstAssignmentOf(target_, parameterIndex_, controller) : nullptr;
}

bool StartMidiLearnAction::trigger() {
    if (!enabled_)
        return false;
    emit triggerStart();
    auto* learn = new CTesseraAssignment;
    learn->target = target_;
    learn->parameterIndex = parameterIndex_;
    // The new assignment starts with the ends 0 and 1; Set Min, Set Max and Invert Range change
    // them later.
    learn->minimum = 0.0f;
    learn->maximum = 1.0f;
    learn->mode = 0;
    // The assignments' host side is the Router when the plug-in has one.
    if (auto* router = dynamic_cast<Router*>(assignments_->hostChild()))
        learn->hostParameterIndex = router->hostParameterIndex(target_, parameterIndex_);
    assignments_->setPendingLearn(learn);
    emit triggerEnd();
    return true;
}

// The number joins the name at the moment of this call, so setForgottenController has to come
// first. With controller 74, "Forget MIDI CC" becomes "Forget MIDI CC 74"; with -1 the name stays
// as given.
void ForgetMidiCCAction::setName(QString name) {
    if (forgottenController_ != -1)
        name += QLatin1Char(' ') + QString::number(forgottenController_);
    MidiLearnAction::setName(std::move(name));
}

bool ForgetMidiCCAction::trigger() {
    if (!enabled_ || !assignments_->removeFirstAssignmentOf(target_, parameterIndex_))
        return false;
    emit dspStateChanged();
    return true;
}

namespace {
// Shared path of the three range edits. A disabled action, or a parameter with no assignment to
// edit, gives false and no dspStateChanged.
template <class Edit> bool editFirst(MidiLearnAction& action, InstanceAssignments* assignments,
                                     orbPlugin::IDSPInterface* target, int index, Edit edit) {
    if (!action.enabled() || !assignments->editFirstAssignmentOf(target, index, edit))
        return false;
    emit action.dspStateChanged();
    return true;
}
} // namespace

bool SetMinAction::trigger() {
    // Read before the edit and captured by copy. The 0 for a null target goes nowhere, because
    // such an action starts disabled.
    const float value = target_ ? target_->getParameter(parameterIndex_) : 0.0f;
    return editFirst(*this, assignments_, target_, parameterIndex_, [=](CTesseraAssignment& a) { a.minimum = value; });
}

bool SetMaxAction::trigger() {
    // The ends are not put in order: with the minimum at 0.75 and the parameter at 0.25 the range
    // becomes 0.75..0.25.
    const float value = target_ ? target_->getParameter(parameterIndex_) : 0.0f;
    return editFirst(*this, assignments_, target_, parameterIndex_, [=](CTesseraAssignment& a) { a.maximum = value; });
}

// A range of 0.2..0.8 becomes 0.8..0.2, and a second trigger restores it.
bool InvertAction::trigger() {
    return editFirst(*this, assignments_, target_, parameterIndex_,
                     [](CTesseraAssignment& a) { std::swap(a.minimum, a.maximum); });
}

bool BeginKeyLearnAction::trigger() {
    if (!enabled_)
        return false;
    emit triggerStart();
    assignments_->setKeyLearn(target_, parameterIndex_);
    emit triggerEnd();
    return true;
}

CTesseraMidiLearn::CTesseraMidiLearn(orb::INode* parent, orbPlugin::IDSPInterface* target,
                                     InstanceAssignments* assignments, int parameterIndex)
    : CTesseraController(parent, nullptr, nullptr, assignments, false), target_(target),
      learnAssignments_(assignments), parameterIndex_(parameterIndex) {
    int controller = -1;
    const bool assigned =
        assignments && target && assignments->firstAssignmentOf(target, parameterIndex, &controller);

    addAction(QStringLiteral("Learn MIDI CC"), new StartMidiLearnAction(assignments, target, parameterIndex));
    auto* forget = new ForgetMidiCCAction(assignments, target, parameterIndex);
    // Must precede addAction, which hands over the name that the number is appended to.
    forget->setForgottenController(controller);
    addAction(QStringLiteral("Forget MIDI CC"), forget);
    addAction(QStringLiteral("Set Min"), new SetMinAction(assignments, target, parameterIndex));
    addAction(QStringLiteral("Set Max"), new SetMaxAction(assignments, target, parameterIndex));
    addAction(QStringLiteral("Invert Range"), new InvertAction(assignments, target, parameterIndex));
    // Starts at 1 because entry 0, the learn action, is the one that works without an assignment.
    for (int i = 1; i < menuActions_.size(); ++i)
        if (auto* a = qobject_cast<MidiLearnAction*>(menuActions_[i]); a && !assigned)
            a->setEnabled(false);

    // Kept out of menuActions_, so buildMenu makes no item for it and the destructor deletes it
    // here.
    keyLearnAction_ = new BeginKeyLearnAction(assignments, target, parameterIndex);
    keyLearnAction_->setName(QStringLiteral("Learn Key"));
}

CTesseraMidiLearn::~CTesseraMidiLearn() {
    delete keyLearnAction_;
}

void CTesseraMidiLearn::addAction(QString name, Action* action) {
    if (!action)
        return;
    menuActions_.append(action);
    CTesseraController::addAction(std::move(name), action);
}

void CTesseraMidiLearn::buildMenu(QMenu* menu) {
    if (!menu || !target_ || parameterIndex_ < 0)
        return;
    const kxParameterInfo* record = target_->getParameterInfo(parameterIndex_);
    if (!record || record->flags == 1 || record->flags == 3)
        return;
    QAction* title = menu->addAction(QString::fromUtf8(record->name ? record->name : ""));
    title->setEnabled(false);
    menu->addSeparator();
    for (Action* a : menuActions_) {
        // Actions of other classes may be listed through addAction but get no item.
        auto* learn = qobject_cast<MidiLearnAction*>(a);
        if (!learn)
            continue;
        // The menu owns the item, so the item and its connection go with the menu while the action
        // stays.
        auto* item = new QAction(learn->name(), menu);
        item->setEnabled(learn->enabled());
        if (connect(item, &QAction::triggered, learn, &MidiLearnAction::trigger))
            menu->addAction(item);
        else
            delete item;
    }
}
