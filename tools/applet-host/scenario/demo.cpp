#include "scenario/demo.h"

namespace vantle::tool {

// The feature flags arrive twice: the first-download dialog only appears while
// the design-library feature is off, so the feature is switched on later, for
// the library download.
const char* const kDemoScenario = R"YAML(
name: demo
description: A whole session of the panel with every peer simulated.
world:
  features:
    panel: true
    design_library: false
    lmep: false
steps:
  - title: The UI starts and asks the panel for its start-up data
    send: Init

  - title: The account's feature flags arrive (the design library is still off)
    send: UserContextData

  - title: The user searches and looks at an asset
    send: Search
    payload: '<xmldata><query>icons</query></xmldata>'
  - send: WillShowPreview
    payload: '<xmldata><assetId>AST-1042</assetId><category>icons</category></xmldata>'

  - title: A first download - the panel asks before it orders
    send: WillStartDownload
    payload: '<xmldata><action>Download</action><assetId>AST-1042</assetId><sort>featured</sort><category>icons</category><oneUpView>false</oneUpView><isCopyOnly>true</isCopyOnly><isDownloadOnly>false</isDownloadOnly></xmldata>'
  - send: AlertResponseDownloadVantleAsset
    payload: '<xmldata><ContinueDownload>Accept</ContinueDownload></xmldata>'

  - title: File sync is paused - the panel asks to resume it, then orders the download
    world: {file_sync: paused}
    send: WillStartDownload
    payload: '<xmldata><action>Download</action><assetId>AST-2077</assetId><sort>recent</sort><category>patterns</category><oneUpView>true</oneUpView><isCopyOnly>true</isCopyOnly><isDownloadOnly>false</isDownloadOnly></xmldata>'
  - send: AlertResponseFileSync
    payload: '<xmldata><ContinueDownload>Accept</ContinueDownload></xmldata>'

  - title: The storage is full - the panel refuses - then a quota push frees it
    world: {quota: 0}
    send: qova.files.QuotaPush
  - send: WillStartDownload
    payload: '<xmldata><action>Download</action><assetId>AST-3001</assetId><category>icons</category><isCopyOnly>true</isCopyOnly><isDownloadOnly>false</isDownloadOnly></xmldata>'
  - world: {quota: 21474836480}
    send: qova.files.QuotaPush
  - send: WillStartDownload
    payload: '<xmldata><action>Download</action><assetId>AST-3001</assetId><category>icons</category><isCopyOnly>true</isCopyOnly><isDownloadOnly>false</isDownloadOnly></xmldata>'

  - title: The design library is switched on; a library download starts the storage service
    world:
      features: {panel: true, design_library: true, lmep: false}
    send: UserContextData
  - send: ConnectToStorageServiceRequest
  - send: WillStartDownload
    payload: '<xmldata><action>AddToLibrary</action><assetId>AST-4410</assetId><category>brushes</category><isCopyOnly>false</isCopyOnly><isDownloadOnly>true</isDownloadOnly></xmldata>'
  - send: SendMessageToOstrel
    payload: '<xmldata><requestType>ostrel.SuiteMessage.lmlibraries.getLibraries</requestType><requestPayload>{"elements":true}</requestPayload><responseType>lmlibraries.service.QueryResponse</responseType></xmldata>'

  - title: The user asks for help on a library error; the container opens the page
    send: ErrorLearnMoreClicked
    payload: '<xmldata><mode>learn-more-design-library</mode><errorType>libraryFull</errorType></xmldata>'

  - title: The network goes away
    send: ErrorNoNetwork
    payload: '<xmldata/>'

  - title: The user signs out
    send: SigningOut
)YAML";

}  // namespace vantle::tool
