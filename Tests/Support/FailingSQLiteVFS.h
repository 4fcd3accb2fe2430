// A SQLite file system that fails as a sick or full disk does, for the files whose path holds a
// given text: installed as the default while it lives, it passes everything to the real one
// except the failure asked for. Used to open a store on a full file system, with failing reads,
// or on a file the process may not write, without a small file system or a second user.
#pragma once

#include <sqlite3.h>

#include <atomic>
#include <cstring>
#include <string>

class FailingSQLiteVFS {
public:
    enum class Failure {
        FullOnWrite, // every write of the file reports a full disk
        FullOnSharedMemory, // the WAL index cannot be made (a full disk: "disk I/O error")
        ReadError, // every read reports an I/O error
        ReadOnly, // the file opens read-only, as one without write permission does
    };

    FailingSQLiteVFS(std::string pathPart, Failure failure)
        : _pathPart(std::move(pathPart))
        , _failure(failure)
    {
        _real = sqlite3_vfs_find(nullptr);
        _vfs = *_real;
        _vfs.zName = "failing-test-vfs";
        _vfs.szOsFile = int(sizeof(File)) + _real->szOsFile;
        _vfs.pAppData = this;
        _vfs.xOpen = &FailingSQLiteVFS::open;
        sqlite3_vfs_register(&_vfs, 1);
    }
    ~FailingSQLiteVFS()
    {
        sqlite3_vfs_unregister(&_vfs);
        sqlite3_vfs_register(_real, 1);
    }
    FailingSQLiteVFS(const FailingSQLiteVFS&) = delete;
    FailingSQLiteVFS& operator=(const FailingSQLiteVFS&) = delete;

    // How many calls failed so far: a case whose failure never struck shows nothing.
    int failures() const { return _failures.load(); }

private:
    // Our header, then the real file object.
    struct File {
        sqlite3_file base;
        FailingSQLiteVFS* owner;
        bool failing;
        sqlite3_io_methods methods;
        sqlite3_file* real() { return reinterpret_cast<sqlite3_file*>(this + 1); }
    };

    static int open(sqlite3_vfs* vfs, sqlite3_filename name, sqlite3_file* file, int flags, int* outFlags)
    {
        auto* self = static_cast<FailingSQLiteVFS*>(vfs->pAppData);
        auto* wrapped = reinterpret_cast<File*>(file);
        bool failing = name && std::strstr(name, self->_pathPart.c_str()) != nullptr;
        bool mainDatabase = flags & SQLITE_OPEN_MAIN_DB;
        if (failing && mainDatabase && self->_failure == Failure::ReadOnly) {
            flags = (flags & ~(SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE)) | SQLITE_OPEN_READONLY;
            ++self->_failures;
        }
        int rc = self->_real->xOpen(self->_real, name, wrapped->real(), flags, outFlags);
        if (rc != SQLITE_OK) {
            wrapped->base.pMethods = nullptr;
            return rc;
        }
        wrapped->owner = self;
        wrapped->failing = failing;
        wrapped->methods = *wrapped->real()->pMethods;
        wrapped->methods.xClose = &FailingSQLiteVFS::close;
        wrapped->methods.xRead = &FailingSQLiteVFS::read;
        wrapped->methods.xWrite = &FailingSQLiteVFS::write;
        wrapped->methods.xTruncate = &FailingSQLiteVFS::truncate;
        wrapped->methods.xSync = &FailingSQLiteVFS::sync;
        wrapped->methods.xFileSize = &FailingSQLiteVFS::fileSize;
        wrapped->methods.xLock = &FailingSQLiteVFS::lock;
        wrapped->methods.xUnlock = &FailingSQLiteVFS::unlock;
        wrapped->methods.xCheckReservedLock = &FailingSQLiteVFS::checkReservedLock;
        wrapped->methods.xFileControl = &FailingSQLiteVFS::fileControl;
        wrapped->methods.xSectorSize = &FailingSQLiteVFS::sectorSize;
        wrapped->methods.xDeviceCharacteristics = &FailingSQLiteVFS::deviceCharacteristics;
        if (wrapped->methods.iVersion >= 2) {
            wrapped->methods.xShmMap = &FailingSQLiteVFS::shmMap;
            wrapped->methods.xShmLock = &FailingSQLiteVFS::shmLock;
            wrapped->methods.xShmBarrier = &FailingSQLiteVFS::shmBarrier;
            wrapped->methods.xShmUnmap = &FailingSQLiteVFS::shmUnmap;
        }
        if (wrapped->methods.iVersion >= 3) {
            wrapped->methods.xFetch = &FailingSQLiteVFS::fetch;
            wrapped->methods.xUnfetch = &FailingSQLiteVFS::unfetch;
        }
        wrapped->base.pMethods = &wrapped->methods;
        return SQLITE_OK;
    }

    static File* of(sqlite3_file* file) { return reinterpret_cast<File*>(file); }
    static sqlite3_file* real(sqlite3_file* file) { return of(file)->real(); }
    static bool fails(sqlite3_file* file, Failure failure)
    {
        auto* f = of(file);
        if (!f->failing || f->owner->_failure != failure)
            return false;
        ++f->owner->_failures;
        return true;
    }

    static int close(sqlite3_file* file) { return real(file)->pMethods->xClose(real(file)); }
    static int read(sqlite3_file* file, void* buffer, int amount, sqlite3_int64 offset)
    {
        if (fails(file, Failure::ReadError))
            return SQLITE_IOERR_READ;
        return real(file)->pMethods->xRead(real(file), buffer, amount, offset);
    }
    static int write(sqlite3_file* file, const void* buffer, int amount, sqlite3_int64 offset)
    {
        if (fails(file, Failure::FullOnWrite))
            return SQLITE_FULL;
        return real(file)->pMethods->xWrite(real(file), buffer, amount, offset);
    }
    static int truncate(sqlite3_file* file, sqlite3_int64 size)
    {
        return real(file)->pMethods->xTruncate(real(file), size);
    }
    static int sync(sqlite3_file* file, int flags) { return real(file)->pMethods->xSync(real(file), flags); }
    static int fileSize(sqlite3_file* file, sqlite3_int64* size)
    {
        return real(file)->pMethods->xFileSize(real(file), size);
    }
    static int lock(sqlite3_file* file, int level) { return real(file)->pMethods->xLock(real(file), level); }
    static int unlock(sqlite3_file* file, int level)
    {
        return real(file)->pMethods->xUnlock(real(file), level);
    }
    static int checkReservedLock(sqlite3_file* file, int* out)
    {
        return real(file)->pMethods->xCheckReservedLock(real(file), out);
    }
    static int fileControl(sqlite3_file* file, int op, void* arg)
    {
        return real(file)->pMethods->xFileControl(real(file), op, arg);
    }
    static int sectorSize(sqlite3_file* file) { return real(file)->pMethods->xSectorSize(real(file)); }
    static int deviceCharacteristics(sqlite3_file* file)
    {
        return real(file)->pMethods->xDeviceCharacteristics(real(file));
    }
    static int shmMap(sqlite3_file* file, int page, int size, int extend, void volatile** out)
    {
        if (fails(file, Failure::FullOnSharedMemory))
            return SQLITE_IOERR_SHMSIZE;
        return real(file)->pMethods->xShmMap(real(file), page, size, extend, out);
    }
    static int shmLock(sqlite3_file* file, int offset, int n, int flags)
    {
        return real(file)->pMethods->xShmLock(real(file), offset, n, flags);
    }
    static void shmBarrier(sqlite3_file* file) { real(file)->pMethods->xShmBarrier(real(file)); }
    static int shmUnmap(sqlite3_file* file, int deleteFlag)
    {
        return real(file)->pMethods->xShmUnmap(real(file), deleteFlag);
    }
    static int fetch(sqlite3_file* file, sqlite3_int64 offset, int amount, void** out)
    {
        // No memory-mapped pages: every read goes through read() above.
        (void)file, (void)offset, (void)amount;
        *out = nullptr;
        return SQLITE_OK;
    }
    static int unfetch(sqlite3_file* file, sqlite3_int64 offset, void* page)
    {
        (void)file, (void)offset, (void)page;
        return SQLITE_OK;
    }

    std::string _pathPart;
    Failure _failure;
    sqlite3_vfs* _real { nullptr };
    sqlite3_vfs _vfs {};
    std::atomic<int> _failures { 0 };
};
