#pragma once
// MIDI learn for one parameter: the controller the editor builds when a bound control asks for
// its context menu. It fills the menu with a disabled title (the parameter's name), a separator
// and the learn actions, each working on the parameter's assignments in InstanceAssignments.
#include "shell/gui/CTesseraController.h"

#include <QList>

class QMenu;
class CTesseraAssignment;

// The base of the menu actions: enabled when it has assignments and a target.
class MidiLearnAction : public Action {
    Q_OBJECT
public:
    MidiLearnAction(InstanceAssignments* assignments, orbPlugin::IDSPInterface* target, int parameterIndex);
    bool enabled() const { return enabled_; }
    void setEnabled(bool on) { enabled_ = on; }

protected:
    // The parameter's first assignment as the chains stand now, or null.
    const CTesseraAssignment* firstAssignment(int* controller = nullptr) const;

    InstanceAssignments* assignments_;
    orbPlugin::IDSPInterface* target_;
    int parameterIndex_;
    bool enabled_;
};

// "Learn MIDI CC": the next control change is assigned to the parameter.
class StartMidiLearnAction : public MidiLearnAction {
    Q_OBJECT
public:
    using MidiLearnAction::MidiLearnAction;
public slots:
    bool trigger() override;
};

// "Forget MIDI CC n": removes the parameter's first assignment.
class ForgetMidiCCAction : public MidiLearnAction {
    Q_OBJECT
public:
    using MidiLearnAction::MidiLearnAction;
    // The name, with " " and the controller number appended while one is known.
    void setName(QString name) override;
    void setForgottenController(int controller) { forgottenController_ = controller; }
    int forgottenController() const { return forgottenController_; }
public slots:
    bool trigger() override;

private:
    int forgottenController_ = -1;
};

// "Set Min" / "Set Max": the first assignment's end becomes the parameter's current value.
class SetMinAction : public MidiLearnAction {
    Q_OBJECT
public:
    using MidiLearnAction::MidiLearnAction;
public slots:
    bool trigger() override;
};

class SetMaxAction : public MidiLearnAction {
    Q_OBJECT
public:
    using MidiLearnAction::MidiLearnAction;
public slots:
    bool trigger() override;
};

// "Invert Range": swaps the first assignment's ends.
class InvertAction : public MidiLearnAction {
    Q_OBJECT
public:
    using MidiLearnAction::MidiLearnAction;
public slots:
    bool trigger() override;
};

// "Learn Key": the next note-on sets the parameter from its key number.
class BeginKeyLearnAction : public MidiLearnAction {
    Q_OBJECT
public:
    using MidiLearnAction::MidiLearnAction;
public slots:
    bool trigger() override;
};

class CTesseraMidiLearn : public CTesseraController {
    Q_OBJECT
public:
    // [main thread] parent: the editor's "TS_Controller" node. Enabled states and the forget
    // item's number are fixed here.
    CTesseraMidiLearn(orb::INode* parent, orbPlugin::IDSPInterface* target, InstanceAssignments* assignments,
                      int parameterIndex);
    ~CTesseraMidiLearn() override;

    // [main thread] Also lists the action in the menu order.
    void addAction(QString name, Action* action) override;
    // [main thread] Fills an empty menu; nothing for a parameter without a record or one not
    // offered for learning (flags 1 or 3).
    void buildMenu(QMenu* menu);

    const QList<Action*>& menuActions() const { return menuActions_; }
    BeginKeyLearnAction* keyLearnAction() const { return keyLearnAction_; }

private:
    orbPlugin::IDSPInterface* target_;
    InstanceAssignments* learnAssignments_;
    int parameterIndex_;
    QList<Action*> menuActions_;
    BeginKeyLearnAction* keyLearnAction_ = nullptr;
};
