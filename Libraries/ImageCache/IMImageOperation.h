// IMImageOperation: a cancellable handle of the image pipeline (a download, a caller's share of
// a download, or a manager request).
#pragma once

class IMImageOperation {
public:
    virtual ~IMImageOperation() = default;
    virtual void cancel() = 0;
};
