/*
 * Batches log entries for a database logger and decides when they are saved and when old ones are
 * deleted. Each message goes to db_log; a save follows once enough entries are waiting or the
 * oldest has waited for the save interval. Deletion runs on its own repeating timer, and also with
 * each save if so configured. Counters, settings and timers are shared state without a lock, so
 * the setters, both timers and the public save and delete calls do their work on the logger queue.
 * didAddLogger sets up the timers and willRemoveLogger saves what is left and ends them.
 */
#include "Libraries/Logging/LKAbstractDatabaseLogger.h"

#include "Platform/Dispatch/DispatchSource.h"

#include <chrono>
#include <cmath>

namespace {

// The steady clock keeps intervals right when the wall clock is changed; the values are good only
// for differences, not as dates.
double now()
{
    auto since = std::chrono::steady_clock::now().time_since_epoch();
    // Never 0, which stands for "none".
    return std::chrono::duration<double>(since).count() + 1e-9;
}

} // namespace

LKAbstractDatabaseLogger::LKAbstractDatabaseLogger(const std::string& name) : LKAbstractLogger(name) { }

// The derived part of the object is already gone here, so nothing is saved; willRemoveLogger does
// that.
LKAbstractDatabaseLogger::~LKAbstractDatabaseLogger()
{
    destroySaveTimer();
    destroyDeleteTimer();
}

uint32_t LKAbstractDatabaseLogger::saveThreshold()
{
    return readOnLoggerQueue<uint32_t>([this] { return _saveThreshold; });
}

double LKAbstractDatabaseLogger::saveInterval()
{
    return readOnLoggerQueue<double>([this] { return _saveInterval; });
}

double LKAbstractDatabaseLogger::maxAge()
{
    return readOnLoggerQueue<double>([this] { return _maxAge; });
}

double LKAbstractDatabaseLogger::deleteInterval()
{
    return readOnLoggerQueue<double>([this] { return _deleteInterval; });
}

bool LKAbstractDatabaseLogger::deleteOnEverySave()
{
    return readOnLoggerQueue<bool>([this] { return _deleteOnEverySave; });
}

void LKAbstractDatabaseLogger::setSaveThreshold(uint32_t threshold)
{
    // The block owns a reference, so the logger lives until the change has been made.
    auto self = std::static_pointer_cast<LKAbstractDatabaseLogger>(shared_from_this());
    performOnLoggerQueue([self, threshold] {
        if (threshold == self->_saveThreshold)
            return;
        self->_saveThreshold = threshold;
        // Entries already waiting count against the new limit: with 30 unsaved, lowering it from
        // 500 to 20 saves at once. A threshold of 0 turns saving by count off.
        if (threshold != 0 && self->_unsavedCount >= threshold)
            self->performSaveAndSuspendSaveTimer();
    });
}

void LKAbstractDatabaseLogger::setSaveInterval(double seconds)
{
    auto self = std::static_pointer_cast<LKAbstractDatabaseLogger>(shared_from_this());
    performOnLoggerQueue([self, seconds] {
        // NaN equals nothing, not even itself, so without its own test it would pass as a change,
        // fail the > 0 check and end the timer.
        if (std::isnan(seconds) || seconds == self->_saveInterval)
            return;
        self->_saveInterval = seconds;
        if (seconds > 0) {
            if (!self->_saveTimer)
                self->createSuspendedSaveTimer();
            // The wait still counts from the oldest unsaved entry. If that came at 100 s and the
            // interval drops from 60 to 20 at 130 s, the start is 100 + 20 - 130 = -10, taken as
            // 0, so the save is due immediately.
            self->updateAndResumeSaveTimer();
        } else if (self->_saveTimer) {
            self->destroySaveTimer();
        }
    });
}

void LKAbstractDatabaseLogger::setMaxAge(double seconds)
{
    auto self = std::static_pointer_cast<LKAbstractDatabaseLogger>(shared_from_this());
    performOnLoggerQueue([self, seconds] {
        if (std::isnan(seconds) || seconds == self->_maxAge)
            return;
        double old = self->_maxAge;
        self->_maxAge = seconds;
        // Switching the age limit off ends the timer. Switching it on or shortening it, say from
        // 100 to 50, deletes at once because entries may already be too old. Lengthening it needs
        // nothing, as the timer's period does not depend on the age.
        if (old > 0 && seconds <= 0)
            self->destroyDeleteTimer();
        else if ((old > 0 && seconds > 0 && seconds < old) || (old <= 0 && seconds > 0))
            self->deleteNow();
    });
}

void LKAbstractDatabaseLogger::setDeleteInterval(double seconds)
{
    auto self = std::static_pointer_cast<LKAbstractDatabaseLogger>(shared_from_this());
    performOnLoggerQueue([self, seconds] {
        if (std::isnan(seconds) || seconds == self->_deleteInterval)
            return;
        self->_deleteInterval = seconds;
        if (seconds > 0) {
            if (self->_deleteTimer)
                self->updateDeleteTimer();
            else
                self->createAndStartDeleteTimer();
        } else if (self->_deleteTimer) {
            self->destroyDeleteTimer();
        }
    });
}

void LKAbstractDatabaseLogger::setDeleteOnEverySave(bool flag)
{
    auto self = std::static_pointer_cast<LKAbstractDatabaseLogger>(shared_from_this());
    performOnLoggerQueue([self, flag] { self->_deleteOnEverySave = flag; });
}

// On the logger queue the work is finished when this returns; from elsewhere it is only queued.
void LKAbstractDatabaseLogger::performNowOrOnLoggerQueue(std::function<void()> work)
{
    if (isOnInternalLoggerQueue())
        work();
    else
        _loggerQueue->async(std::move(work));
}

void LKAbstractDatabaseLogger::savePendingLogEntries()
{
    auto self = std::static_pointer_cast<LKAbstractDatabaseLogger>(shared_from_this());
    performNowOrOnLoggerQueue([self] { self->performSaveAndSuspendSaveTimer(); });
}

void LKAbstractDatabaseLogger::deleteOldLogEntries()
{
    auto self = std::static_pointer_cast<LKAbstractDatabaseLogger>(shared_from_this());
    performNowOrOnLoggerQueue([self] { self->performDelete(); });
}

void LKAbstractDatabaseLogger::logMessage(const std::shared_ptr<LKLogMessage>& message)
{
    // An entry the database did not take is not counted and starts no timer.
    if (!db_log(message))
        return;
    bool first = _unsavedCount == 0;
    ++_unsavedCount;
    if (_saveThreshold != 0 && _unsavedCount >= _saveThreshold) {
        performSaveAndSuspendSaveTimer();
        return;
    }
    // Only the first entry of a batch starts the clock. Later ones do not push the deadline back,
    // so a steady stream of messages cannot delay the save forever.
    if (first) {
        _unsavedTime = now();
        updateAndResumeSaveTimer();
    }
}

void LKAbstractDatabaseLogger::didAddLogger()
{
    createSuspendedSaveTimer();
    createAndStartDeleteTimer();
}

void LKAbstractDatabaseLogger::willRemoveLogger()
{
    // Saves before the timers go, since no later event would write the waiting entries.
    performSaveAndSuspendSaveTimer();
    destroySaveTimer();
    destroyDeleteTimer();
}

void LKAbstractDatabaseLogger::performSaveAndSuspendSaveTimer()
{
    // With nothing waiting the database is left alone, but the timer is still put to rest until
    // the next entry.
    if (_unsavedCount > 0) {
        if (_deleteOnEverySave)
            db_saveAndDelete();
        else
            db_save();
    }
    _unsavedCount = 0;
    _unsavedTime = 0;
    // Suspends and resumes of a dispatch source must balance, so the flag keeps a second save from
    // suspending it twice.
    if (_saveTimer && !_saveTimerSuspended) {
        _saveTimer->suspend();
        _saveTimerSuspended = true;
    }
}

void LKAbstractDatabaseLogger::performDelete()
{
    if (_maxAge > 0) {
        db_delete();
        // The delete timer's next start is measured from this moment.
        _lastDeleteTime = now();
    }
}

void LKAbstractDatabaseLogger::createSuspendedSaveTimer()
{
    if (_saveTimer || _saveInterval <= 0)
        return;
    // The logger owns the timer, so a strong capture in its handler would form a cycle and the
    // logger would never be destroyed.
    std::weak_ptr<LKAbstractDatabaseLogger> weakSelf
        = std::static_pointer_cast<LKAbstractDatabaseLogger>(shared_from_this());
    _saveTimer = DispatchSource::makeTimer(_loggerQueue);
    _saveTimer->setEventHandler([weakSelf] {
        if (auto self = weakSelf.lock())
            self->performSaveAndSuspendSaveTimer();
    });
    // A new timer source starts out suspended and stays so until an entry is waiting.
    _saveTimerSuspended = true;
}

void LKAbstractDatabaseLogger::updateAndResumeSaveTimer()
{
    // An _unsavedTime of 0 means nothing is waiting, so the timer stays as it is.
    if (!_saveTimer || _saveInterval <= 0 || _unsavedTime == 0)
        return;
    double start = _unsavedTime + _saveInterval - now();
    _saveTimer->setTimer(start > 0 ? start : 0, _saveInterval, 1e-9);
    if (_saveTimerSuspended) {
        _saveTimer->resume();
        _saveTimerSuspended = false;
    }
}

void LKAbstractDatabaseLogger::destroySaveTimer()
{
    if (!_saveTimer)
        return;
    _saveTimer->cancel();
    if (_saveTimerSuspended) {
        // A cancelled source still runs its cancellation only once resumed.
        _saveTimer->resume();
        _saveTimerSuspended = false;
    }
    _saveTimer.reset();
}

void LKAbstractDatabaseLogger::createAndStartDeleteTimer()
{
    if (_deleteTimer || _deleteInterval <= 0 || _maxAge <= 0)
        return;
    std::weak_ptr<LKAbstractDatabaseLogger> weakSelf
        = std::static_pointer_cast<LKAbstractDatabaseLogger>(shared_from_this());
    _deleteTimer = DispatchSource::makeTimer(_loggerQueue);
    _deleteTimer->setEventHandler([weakSelf] {
        if (auto self = weakSelf.lock())
            self->performDelete();
    });
    updateDeleteTimer();
    _deleteTimer->resume();
}

void LKAbstractDatabaseLogger::updateDeleteTimer()
{
    if (!_deleteTimer || _deleteInterval <= 0 || _maxAge <= 0)
        return;
    // Before the first delete a full interval passes. After that the time already elapsed counts:
    // last delete at 100 s, interval 300, now 250 s gives a start in 150 s.
    double start = _deleteInterval;
    if (_lastDeleteTime != 0)
        start = _lastDeleteTime + _deleteInterval - now();
    _deleteTimer->setTimer(start > 0 ? start : 0, _deleteInterval, 1e-9);
}

void LKAbstractDatabaseLogger::destroyDeleteTimer()
{
    if (!_deleteTimer)
        return;
    // This timer is resumed on creation and never suspended, so unlike the save timer it needs no
    // resume before it is released.
    _deleteTimer->cancel();
    _deleteTimer.reset();
}

void LKAbstractDatabaseLogger::deleteNow()
{
    // Deleting first sets _lastDeleteTime, so the timer set up next waits a whole interval instead
    // of repeating the work right away.
    performDelete();
    if (_deleteTimer)
        updateDeleteTimer();
    else
        createAndStartDeleteTimer();
}
