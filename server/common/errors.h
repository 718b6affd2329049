// The server's error codes and their fixed messages. 0 is success.
#pragma once

// Codes run without gaps from -1 to -44, so kVXErrorTable entry k holds code -(k+1). A new code
// needs the table's size raised.
enum VXError {
    kErrInvalidSession = -1,
    kErrSystemMessage = -2,
    kErrMalformedRequest = -3,
    kErrMissingFolder = -4,
    kErrMissingVolumeId = -5,
    kErrNoSuchVolume = -6,
    kErrInvalidOperation = -7,
    kErrFileNotFound = -8,
    kErrRenameFailed = -9,
    kErrCopyFailed = -10,
    kErrMissingNewName = -11,
    kErrNotSupported = -12,
    kErrBadSource = -13,
    kErrBadDestination = -14,
    kErrAlreadyLocked = -15,
    kErrLockFailed = -16,
    // genShareToken's -17 on a random-source failure is this code.
    kErrOperationFailed = -17,
    kErrNotAFolder = -18,
    kErrNotAllowed = -19,
    kErrIncompleteRequest = -20,
    kErrNothingTodo = -21,
    kErrInvalidUser = -22,
    kErrAuthFailed = -23,
    kErrBadAuthProto = -24,
    kErrRepeated = -25,
    kErrListNotFound = -26,
    kErrNoMountPoint = -27,
    kErrEmptyList = -28,
    kErrItemNotFound = -29,
    kErrFolderNotFound = -30,
    kErrBadSearchSyntax = -31,
    kErrNoSearchableVolume = -32,
    kErrCacheNotFound = -33,
    kErrPartial = -34,
    kErrNoSuchOperation = -35,
    kErrBadItemId = -36,
    kErrUserTypeMismatch = -37,
    kErrUserIdUnavailable = -38,
    kErrNotOnline = -39,
    kErrUserIdInvalid = -40,
    kErrUnactivatedUser = -41,
    kErrResourceUnavailable = -42,
    kErrTimeout = -43,
    // The last code, matching kVXErrorTable's 44th entry.
    kErrExceedMaxLength = -44,
};

// The pairs in kVXErrorTable are registered with vxRegErrStr at start-up.
struct VXErrorText {
    int code;
    const char* message;
};

// Every code from -1 to -44 with its message, in order.
extern const VXErrorText kVXErrorTable[44];
