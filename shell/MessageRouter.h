#pragma once

#include <QObject>
#include <QPointer>

#include <cstdint>

namespace tarvello
{

class MessageTarget;

// Turns the toolkit's events on one widget into messages for its MessageTarget, and carries
// posted messages. Notifications (moves, sizes, focus, activation) always continue to the
// toolkit after the handler, since the widget's own layout depends on them; for events with a
// default action (close, keys, mouse, paint) a handled message replaces that action.
class MessageRouter : public QObject
{
    Q_OBJECT

public:
    MessageRouter(MessageTarget& target, QWidget& widget);
    ~MessageRouter() override;

    // Thread-safe: delivers the message later on the user-interface thread (dropped when the
    // router is gone by then).
    void post(int message, intptr_t wParam, intptr_t lParam);
    // Delivers now; the toolkit default is run by the target's owner when not handled.
    bool send(int message, intptr_t wParam, intptr_t lParam, intptr_t& result);
    // The widget's children stop routing (the target is being destroyed).
    void detach() { target_ = nullptr; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    MessageTarget* target_;
    QPointer<QWidget> widget_;
};

} // namespace tarvello
