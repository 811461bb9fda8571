#pragma once
// A named command that a node offers as an attribute, so that a control can name it in its
// target exactly like a parameter. Concrete commands derive from it and implement trigger():
// emit triggerStart(), do the work, emit triggerEnd(), return true.
#include "framework/Node.h"

#include <QObject>
#include <QString>

// Casting an action by the name "orb::INode::IAttribute" yields its attribute part.
Q_DECLARE_INTERFACE(orb::INode::IAttribute, "orb::INode::IAttribute")

class Action : public QObject, public orb::INode::IAttribute {
    Q_OBJECT
    Q_INTERFACES(orb::INode::IAttribute)
public:
    // [main thread] No parent, empty name.
    Action() : QObject(nullptr) {}
    ~Action() override = default;

    // [main thread]
    virtual void setName(QString name) { name_ = std::move(name); }
    virtual QString name() const { return name_; }

public slots:
    // [main thread] Runs the command.
    virtual bool trigger() = 0;
    // [main thread] The release half of a press-and-release command; false here.
    virtual bool untrigger() { return false; }

signals:
    void triggerStart();
    void triggerEnd();
    void dspStateChanged();

private:
    QString name_;
};
