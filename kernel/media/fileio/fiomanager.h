// The FileIO manager object: its nine interfaces on one object, its fields, start-up (settings,
// cache reset, the plug-in folder scan with its registry cache, registrations) and shut-down.
// The lookups, templates, format records, settings and list building are implemented in their
// own units on the same class. Used on the UI thread and by media-opening jobs; no locks.
#pragma once

#include "kernel/foundation/comobject.h"
#include "kernel/foundation/metric.h"
#include "kernel/media/fileio/fioplugin.h"

// Keeps the state of one media file manager behind nine interfaces that share a single object and
// reference count. Init fills records_ and then builds the reader, network reader, renderer and
// editor lists over it; the network and edit methods search those lists and load a plug-in's
// classes when first needed. Before Init and after Shutdown the list pointers are null, the reader
// and renderer counts are 0 and a network open finds nothing. The lists depend on the records, so
// a change to start-up or shut-down has to keep the records alive longer than the lists.
class CKwFileIOManager final
    : public KwComObject<IKwFileIOManager, IKwFioFormatRecords, IKwFioSettings, IKwFioPluginQuery, IKwFioNetPaths,
                         IKwFioReaderOptions, IKwFioTemplateFormat, IKwFioEditFiles, IKwFioReaderLookup> {
public:
    // Sets the field defaults only; nothing is opened or registered until Init.
    CKwFileIOManager();

    // IUnknown (shared by all nine tables; the count is the base's)
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override;

    // IKwFileIOManager
    HRESULT STDMETHODCALLTYPE GetReaderClassList(IKwFileClassEnum** out) override;
    HRESULT STDMETHODCALLTYPE GetRendererClassList(IKwFileClassEnum** out) override;
    DWORD STDMETHODCALLTYPE GetReaderCount() override;
    DWORD STDMETHODCALLTYPE GetRendererCount() override;
    HRESULT STDMETHODCALLTYPE InitDefault(DWORD filterMode) override;
    // May be called on its own before the last release. The object stays allocated, and since
    // records_ is null afterwards a later Init builds a fresh record list.
    HRESULT STDMETHODCALLTYPE Shutdown() override;
    HRESULT STDMETHODCALLTYPE GetReservedWord(DWORD* word) override;
    HRESULT STDMETHODCALLTYPE FindReaderForHandle(HANDLE file, const WCHAR* name, DWORD* index) override;
    HRESULT STDMETHODCALLTYPE FindReaderForName(const WCHAR* name, DWORD* index) override;
    HRESULT STDMETHODCALLTYPE CreateReaderById(IKwReadFileClass** out, DWORD index) override;
    HRESULT STDMETHODCALLTYPE CreateRendererById(IKwRenderFileClass** out, DWORD index) override;
    HRESULT STDMETHODCALLTYPE CreateReaderByClsid(IKwReadFileClass** out, const GUID* clsid) override;
    HRESULT STDMETHODCALLTYPE CreateRendererByClsid(IKwRenderFileClass** out, const GUID* clsid) override;
    HRESULT STDMETHODCALLTYPE CreateDefaultReader(IKwReadFileClass** out) override;
    // OpenWithLoadedReader also calls this with the reader that has just opened a file, so the
    // default can change without a direct call.
    HRESULT STDMETHODCALLTYPE SetDefaultReader(IKwReadFileClass* reader) override;
    HRESULT STDMETHODCALLTYPE CreateDefaultRenderer(IKwRenderFileClass** out) override;
    HRESULT STDMETHODCALLTYPE SetDefaultRenderer(IKwRenderFileClass* renderer) override;
    HRESULT STDMETHODCALLTYPE FindReaderByExtension(IKwReadFileClass** out, const WCHAR* ext) override;
    HRESULT STDMETHODCALLTYPE FindRendererByExtension(IKwRenderFileClass** out, const WCHAR* ext) override;
    HRESULT STDMETHODCALLTYPE OpenFile(const WCHAR* path, IKwMediaFile** out) override;
    HRESULT STDMETHODCALLTYPE ForwardToRenderer(IKwRenderFileClass* renderer) override;
    HRESULT STDMETHODCALLTYPE LoadTemplate(IKwRenderFileClass* renderer, IStream* stream, const char* name) override;
    HRESULT STDMETHODCALLTYPE SelectTemplateByName(IKwRenderFileClass* renderer, const char* name,
                                                   DWORD* index) override;
    HRESULT STDMETHODCALLTYPE DeleteTemplate(IKwRenderFileClass* renderer, const char* name) override;
    HRESULT STDMETHODCALLTYPE SaveTemplate(IKwRenderFileClass* renderer, IStream* stream, DWORD unused) override;
    HRESULT STDMETHODCALLTYPE Unused28(DWORD) override;
    HRESULT STDMETHODCALLTYPE SetRendererSourceFormat(DWORD renderer, const WAVEFORMATEX* wfx, DWORD audioValue,
                                                      const BYTE* audioSettings, const BYTE* videoHeader,
                                                      DWORD videoValue, const BYTE* videoSettings,
                                                      DWORD unused) override;
    HRESULT STDMETHODCALLTYPE GetTemplateCount(DWORD renderer, DWORD* count) override;
    HRESULT STDMETHODCALLTYPE SelectTemplate(DWORD renderer, DWORD index) override;
    HRESULT STDMETHODCALLTYPE GetTemplateName(DWORD renderer, DWORD index, WCHAR* buffer, DWORD length) override;
    HRESULT STDMETHODCALLTYPE GetTemplateDescription(DWORD renderer, DWORD index, WCHAR* buffer, DWORD length) override;
    HRESULT STDMETHODCALLTYPE EditTemplate(DWORD renderer, HWND parent, DWORD* templateIndex, DWORD c1, DWORD c2,
                                           DWORD c3, DWORD c4, DWORD s1, DWORD s2, DWORD c5,
                                           IUnknown* provider) override;
    HRESULT STDMETHODCALLTYPE GetTemplateVersion(DWORD renderer, DWORD index, DWORD* version) override;
    LONG STDMETHODCALLTYPE GetTemplateProperty(DWORD renderer, DWORD index, DWORD id, void* buffer,
                                               DWORD size) override;
    HRESULT STDMETHODCALLTYPE DeleteUntitledTemplates(DWORD renderer, char* name) override;
    void STDMETHODCALLTYPE DeletingDestructor(DWORD flags) override;
    HRESULT STDMETHODCALLTYPE Init(const tKWFIOOPTIONS* options) override;
    // Init empties the stored folder, so one set before Init does not survive it.
    HRESULT STDMETHODCALLTYPE SetTempFolder(const WCHAR* folder) override;
    HRESULT STDMETHODCALLTYPE GetTempFolder(WCHAR* buffer, DWORD length) override;

    // Format records
    HRESULT STDMETHODCALLTYPE AllocFormatRecord(tKWFIOFORMAT** out) override;
    HRESULT STDMETHODCALLTYPE FreeFormatRecord(tKWFIOFORMAT* record) override;
    HRESULT STDMETHODCALLTYPE CopyFormatRecord(tKWFIOFORMAT* dest, const tKWFIOFORMAT* src) override;
    HRESULT STDMETHODCALLTYPE ReadFormatRecord(tKWFIOFORMAT* record, IStream* stream, DWORD maxVersion) override;
    HRESULT STDMETHODCALLTYPE WriteFormatRecord(const tKWFIOFORMAT* record, IStream* stream) override;
    void* STDMETHODCALLTYPE AllocBlock(UINT flags, SIZE_T size) override;
    void STDMETHODCALLTYPE FreeBlock(void* block) override;

    // Settings
    HRESULT STDMETHODCALLTYPE MetricExists(LONG id, DWORD type) override;
    LONG STDMETHODCALLTYPE GetMetric(LONG id) override;
    LONG STDMETHODCALLTYPE GetMetricEx(LONG id, LONG minimum, LONG maximum, LONG def) override;
    BOOL STDMETHODCALLTYPE GetMetricBool(LONG id, BOOL def) override;
    DWORD STDMETHODCALLTYPE GetMetricBinary(LONG id, void* buffer, DWORD size) override;
    int STDMETHODCALLTYPE GetMetricString(LONG id, WCHAR* buffer, DWORD length) override;
    int STDMETHODCALLTYPE GetMetricStringEx(LONG id, WCHAR* buffer, DWORD length, const WCHAR* def,
                                            BOOL keepEmpty) override;
    HRESULT STDMETHODCALLTYPE SetMetric(LONG id, DWORD value) override;
    HRESULT STDMETHODCALLTYPE SetMetricBinary(LONG id, const void* bytes, DWORD size) override;
    HRESULT STDMETHODCALLTYPE SetMetricString(LONG id, const WCHAR* text) override;
    HRESULT STDMETHODCALLTYPE DeleteMetric(LONG id, DWORD type) override;

    // Plug-in queries
    HRESULT STDMETHODCALLTYPE IsPluginRegistered(const GUID* clsid) override;
    HRESULT STDMETHODCALLTYPE GetPluginEnum(IKwFioPluginEnum** out) override;
    HRESULT STDMETHODCALLTYPE FindPluginInfo(const GUID* clsid, tKWFIOPLUGININFO* info) override;

    // Network paths
    BOOL STDMETHODCALLTYPE IsNetPath(const WCHAR* path) override;
    // Looks only at the text of the path, but may load network reader plug-ins to ask for their
    // extensions.
    BOOL STDMETHODCALLTYPE IsNetExtension(const WCHAR* path) override;
    // Only the reader interprets a and b: they go to its Open call as the first and the third
    // argument, with the path between them.
    HRESULT STDMETHODCALLTYPE OpenNetFile(const WCHAR* path, DWORD a, IUnknown* callback, DWORD b) override;

    // Reader options
    HRESULT STDMETHODCALLTYPE SetOption(DWORD value) override;
    HRESULT STDMETHODCALLTYPE GetOption(DWORD* value) override;
    HRESULT STDMETHODCALLTYPE ApplyToFile(const WCHAR* path) override;
    HRESULT STDMETHODCALLTYPE Unused6() override;
    HRESULT STDMETHODCALLTYPE Unused7() override;

    // Template formats
    HRESULT STDMETHODCALLTYPE GetTemplateFormat(IKwRenderFileClass* renderer, DWORD index,
                                                tKWFIOFORMAT* record) override;
    HRESULT STDMETHODCALLTYPE FindTemplateByName(IKwRenderFileClass* renderer, const WCHAR* name,
                                                 DWORD* index) override;
    HRESULT STDMETHODCALLTYPE UseTemplate5(IKwRenderFileClass* renderer, DWORD index, ULONG_PTR a, ULONG_PTR b,
                                           ULONG_PTR c) override;
    HRESULT STDMETHODCALLTYPE UseTemplate6(IKwRenderFileClass* renderer, DWORD index, ULONG_PTR a, ULONG_PTR b,
                                           ULONG_PTR c) override;

    // Editing and loaded readers
    HRESULT STDMETHODCALLTYPE OpenForEdit(const WCHAR* path, IUnknown** out, DWORD access, DWORD share) override;
    // Loads nothing: a plug-in that lists the file's extension but is not loaded is passed over.
    HRESULT STDMETHODCALLTYPE OpenWithLoadedReader(const WCHAR* path, IKwMediaFile** out) override;

    // For the units of the manager
    const char* ApplicationName() const { return application_; }
    tKWLIST* Records() const { return records_; }
    // No reference is added, so a caller that keeps the list beyond the call must add its own.
    IKwFileClassEnum* ReaderList() const { return readers_; }
    IKwFileClassEnum* RendererList() const { return renderers_; }
    // The records of a role list (reader or renderer), in class-index order, or null.
    static tKWLIST* ListRecords(IKwFileClassEnum* list);

private:
    // Private, so the object can be neither put on the stack nor deleted through this class from
    // outside. The default body does not release the raw pointers below; Shutdown has to run
    // first, as DeletingDestructor sees to.
    ~CKwFileIOManager() override = default;
    void Destroy() override;
    void ScanFolder();
    // The name is both the sub folder and the cache key under root. The caller must not hold that
    // key open, because the entry is deleted and written anew.
    void ProbePlugin(const char* name, const char* library, DWORD modTime, const char* root);
    // The flavour is stamped on the records that are added. Call it after ScanFolder, whose
    // records hide registrations of the same class.
    void ReadRegistrations(const char* rootKey, DWORD flavour);
    HRESULT CreateClassFromRecord(tKWFIOPLUGIN* r, DWORD access, void** out);
    HRESULT CreateByIndex(IKwFileClassEnum* list, DWORD access, DWORD index, void** out);
    HRESULT CreateByClsid(IKwFileClassEnum* list, DWORD access, const GUID* clsid, void** out);
    HRESULT FindByExtension(IKwFileClassEnum* list, DWORD access, const WCHAR* ext, void** out);
    HRESULT FindReader(HANDLE file, const WCHAR* name, DWORD* index, bool byHandle);
    HRESULT OpenRendererKey(IKwRenderFileClass* renderer, bool create, HKEY* key, char* clsidText);
    HRESULT ReadStoredTemplate(IKwRenderFileClass* renderer, DWORD userIndex, BYTE** data, DWORD* size);
    HRESULT TemplateFolder(const char* clsidText, char* folder);

    IKwFileClassEnum* readers_ = nullptr;
    IKwFileClassEnum* renderers_ = nullptr;
    IKwFioPluginEnum* pluginEnum_ = nullptr;
    LONG defaultReader_ = -1;
    LONG defaultRenderer_ = -1;
    // May be null even in a running manager: Init carries on without settings and takes the reset
    // and beta settings as off.
    HKWMETRIC settings_ = nullptr;
    // Ties CoUninitialize to Init, so that shutting down a manager that was never started does not
    // touch COM.
    BOOL comInitialised_ = FALSE;
    // Stored from the options and returned by GetReservedWord; Init itself does not act on it.
    DWORD reserved_ = 0;
    // Null until start-up builds it, and then a list of pointers to records. Its order is the
    // order in which OpenNetFile tries the readers that match neither extension nor scheme.
    tKWLIST* netReaders_ = nullptr;
    // The order matters: OpenForEdit takes the first editor that accepts the file.
    tKWLIST* editors_ = nullptr;
    WCHAR tempFolder_[260] = {};
    // Handed to a reader or editor just before it opens a file, if it answers the reader options
    // interface.
    DWORD readerOption_ = 28;
    // Owner of the records. Shutdown frees each one through this list, so a record that is also in
    // a second list must not be freed there too.
    tKWLIST* records_ = nullptr;
    // After Init this is either empty or ended with a slash. The plug-in scan does not read it; it
    // takes the override or the default folder.
    char folder_[260] = {};
    // An empty name changes start-up: the folder scan is skipped, and a cache reset deletes the
    // root for registered plug-ins rather than the folder one.
    char application_[260] = {};

    friend HRESULT FileIOManager_BuildNetReaderList(CKwFileIOManager*, DWORD, const GUID*, DWORD, tKWLIST*);
    friend HRESULT FileIOManager_BuildEditorList(CKwFileIOManager*, DWORD, const GUID*, DWORD, tKWLIST*);
};

// Once the interface query has succeeded, out holds a reference even if the result is a failure
// from Init, and the caller then has to release it.
HRESULT FileIOManager_Create(REFIID iid, void** out, const tKWFIOOPTIONS* options);
HRESULT FileIOManager_BuildNetReaderList(CKwFileIOManager* m, DWORD mode, const GUID* list, DWORD count,
                                         tKWLIST* records);
HRESULT FileIOManager_BuildEditorList(CKwFileIOManager* m, DWORD mode, const GUID* list, DWORD count, tKWLIST* records);
// Class list objects (fioclasslist.cpp).
IKwFileClassEnum* FileIOClassList_New(DWORD access);
IKwFioPluginEnum* FileIOPluginEnum_New(tKWLIST* records, IKwFileIOManager* manager);
// A new file type list over the manager's records (fiofiletypes.cpp), count 0.
IKwFileTypeList* FileIOFileTypeList_New(IKwFileIOManager* manager, tKWLIST* records);
// The header test for the system's own non-media files.
BOOL FileIOIsPrivateFileHeader(DWORD size, const BYTE* header);
// Passes the open file back as well as the header; the caller closes it, unless a reader has taken
// it over.
HRESULT FileIOReadFileHeader(const WCHAR* path, HANDLE* file, BYTE* buffer, DWORD size, DWORD* read);

// The folder the plug-in sub folders are searched in: "FileIO Plug-Ins" beside the kernel code.
// Internal: tests point it at a folder of their own (null restores the default).
void FileIOManager_SetPluginFolderForTests(const char* folder);

extern "C" KWAPI HRESULT KwFileIO_CreateFileIOManagerKeyedEx(IKwFileIOManager** out, const GUID* filterList,
                                                             DWORD filterCount, DWORD filterMode, DWORD reserved,
                                                             DWORD unused1, DWORD unused2, const char* folder,
                                                             const char* application);
