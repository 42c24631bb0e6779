// The offline collection route. The settings screen reuses the PIN boxes and the service:
//   <PinInput value onChange [disabled] [autoFocus] [idPrefix] [hasError] />
//   <CollectionPinModal isOpen onClose onSuccess />
//   <OfflineCollectionScreen onExit terminalIdentity schoolData />
//   collectionSession.isPinConfigured() / setPin(pin) / getLockoutStatus() / clearAuthorization()
export { default as PinInput } from './PinInput.jsx';
export { default as CollectionPinModal } from './CollectionPinModal.jsx';
export { default as OfflineCollectionScreen } from './OfflineCollectionScreen.jsx';
export { collectionSession, CollectionSessionManager, INACTIVITY_TIMEOUT_MS } from './collectionSession.js';
export { isFourDigitPin } from './collectionLogic.js';
