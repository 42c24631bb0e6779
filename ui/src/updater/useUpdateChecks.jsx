import { useEffect, useState } from 'react';
import { toast } from '../frame/notices.js';
import { errorMessage } from '../frame/errorText.js';
import { useScreenLayerOpen } from '../frame/Modal.jsx';
import UpdateModal from './UpdateModal.jsx';
import { updateService } from './updateService.js';

export const SILENT_CHECK_DELAY_MS = 5000;

/**
 * The header's update checks: a silent one 5 s after the page is (or comes back) online, and
 * the manual one of the "Check for Updates" entries. Both use the built-in server address.
 */
export function useUpdateChecks(isOnline, { service = updateService, notify = toast } = {}) {
  const [update, setUpdate] = useState(null);
  const [open, setOpen] = useState(false);
  const [checking, setChecking] = useState(false);
  // An update found while the offline collection screen is up waits until staff are back:
  // the collector has no business with it, and it would lie over the screen. A download
  // already running goes on unseen (the dialog stays mounted) and shows again afterwards.
  const screenUp = useScreenLayerOpen();

  useEffect(() => {
    if (!isOnline) return undefined;
    let live = true;
    const timer = setTimeout(() => {
      service.checkForUpdates({ silent: true }).then(
        (result) => {
          if (live && result?.update_available) {
            setUpdate(result);
            setOpen(true);
          }
        },
        () => {},
      );
    }, SILENT_CHECK_DELAY_MS);
    return () => {
      live = false;
      clearTimeout(timer);
    };
  }, [isOnline, service]);

  async function checkManually() {
    setChecking(true);
    notify.info('Checking for application updates...');
    try {
      const result = await service.checkForUpdates({ silent: false });
      if (result.update_available) {
        setUpdate(result);
        setOpen(true);
      } else if (result.success) {
        notify.success(`Tavrin CBT Client is up to date (v${result.current_version}).`);
      } else {
        notify.warning(result.message || 'Could not check for updates. You can continue offline.');
      }
    } catch (error) {
      notify.error(errorMessage(error, 'Failed to check for updates.'));
    } finally {
      setChecking(false);
    }
  }

  return {
    checking,
    checkManually,
    installedVersion: service.getInstalledVersion(),
    modal: update ? <UpdateModal update={update} isOpen={open && !screenUp} onClose={() => setOpen(false)} /> : null,
  };
}
