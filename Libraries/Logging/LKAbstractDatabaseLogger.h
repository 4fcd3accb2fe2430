// LKAbstractDatabaseLogger: the base of loggers that keep messages in a database. It decides when
// to save (after `saveThreshold` unsaved entries, or `saveInterval` seconds after the first one)
// and when to delete entries older than `maxAge` (every `deleteInterval` seconds); subclasses do
// the storing in db_log, db_save, db_delete and db_saveAndDelete.
// All state lives on the logger queue, where the timers deliver too. Getters block on the global
// logging queue and then the logger queue; never call them from either.
#pragma once

#include "Libraries/Logging/LKAbstractLogger.h"

#include <cstdint>

class DispatchSource;

class LKAbstractDatabaseLogger : public LKAbstractLogger {
public:
    ~LKAbstractDatabaseLogger() override;

    // For subclasses: the storage. The base stores nothing.
    virtual bool db_log(const std::shared_ptr<LKLogMessage>&) { return false; }
    virtual void db_save() { }
    virtual void db_delete() { }
    virtual void db_saveAndDelete() { }

    uint32_t saveThreshold();
    void setSaveThreshold(uint32_t threshold);
    double saveInterval();
    void setSaveInterval(double seconds);
    double maxAge();
    void setMaxAge(double seconds);
    double deleteInterval();
    void setDeleteInterval(double seconds);
    bool deleteOnEverySave();
    void setDeleteOnEverySave(bool flag);

    void savePendingLogEntries();
    void deleteOldLogEntries();

    void logMessage(const std::shared_ptr<LKLogMessage>& message) override;
    void didAddLogger() override;
    void willRemoveLogger() override;
    void flush() override { performSaveAndSuspendSaveTimer(); }

protected:
    explicit LKAbstractDatabaseLogger(const std::string& name);

private:
    // Moves work to the logger queue directly (no hop through the global logging queue).
    void performNowOrOnLoggerQueue(std::function<void()> work);
    void performSaveAndSuspendSaveTimer();
    void performDelete();
    void createSuspendedSaveTimer();
    void updateAndResumeSaveTimer();
    void destroySaveTimer();
    void createAndStartDeleteTimer();
    void updateDeleteTimer();
    void destroyDeleteTimer();
    void deleteNow();

    uint32_t _saveThreshold { 500 };
    double _saveInterval { 60 };
    double _maxAge { 604800 };
    double _deleteInterval { 300 };
    bool _deleteOnEverySave { false };
    bool _saveTimerSuspended { true };
    uint32_t _unsavedCount { 0 };
    double _unsavedTime { 0 };   // steady-clock seconds of the first unsaved entry; 0: none
    double _lastDeleteTime { 0 }; // steady-clock seconds of the last deletion; 0: never
    std::shared_ptr<DispatchSource> _saveTimer;
    std::shared_ptr<DispatchSource> _deleteTimer;
};
