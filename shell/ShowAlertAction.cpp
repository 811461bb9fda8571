/*
 * Passes a triggered alert's title and text to one process-wide presenter, between the start and
 * end signals.
 */
#include "shell/ShowAlertAction.h"

namespace {
ShowAlertAction::Presenter g_presenter = nullptr;
} // namespace

void ShowAlertAction::setPresenter(Presenter presenter) {
    g_presenter = presenter;
}

bool ShowAlertAction::trigger() {
    emit triggerStart();
    if (g_presenter)
        g_presenter(title_, text_);
    emit triggerEnd();
    return true;
}
