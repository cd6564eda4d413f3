// The undo store's answers to the model's undo calls, installed by the program's start-up and by
// the tests that record undo steps.
#include "app/project/undo/undostore.h"

namespace {

constexpr tKWUNDOSERVICES kUndoStoreServices = {
    &UndoStore_CreateStore,      &UndoStore_DestroyStore, &UndoStore_GetModifiedCount, &UndoStore_IsAwayFromSaved,
    &UndoStore_IsAutoSaveDirty,  &UndoStore_ClearAutoSaveDirty, &UndoStore_Suspend,     &UndoStore_Begin,
    &UndoStore_End,              &UndoStore_SetChanged,   &UndoStore_SaveTrack,        &UndoStore_SaveEvent,
    &UndoStore_SaveProject,      &UndoStore_SaveMarkers,  &UndoStore_SaveTrackMarkers, &UndoStore_SaveTempoMap,
    &UndoStore_SaveMidiEvents,   &UndoStore_SaveMidiTrack,
};

}  // namespace

void Undo_InstallServices() {
    UndoServices_Install(&kUndoStoreServices);
}
