import { useEffect, useState } from 'react';
import { invokeCommand, toAssetUrl } from './commands.js';
import { cleanImageName, serverImageAddress } from './cachedImagePaths.js';

export default function CachedImage({ imagePath, serverUrl, alt = '', style, className, fallbackContent = null }) {
  const [source, setSource] = useState(null);
  const [failed, setFailed] = useState(false);

  useEffect(() => {
    let current = true;
    setSource(null);
    setFailed(false);
    const name = cleanImageName(imagePath);
    if (!name) return undefined;
    (async () => {
      let path = null;
      try {
        path = await invokeCommand('get_local_file_path', { filename: name });
      } catch {
        path = null;
      }
      if (!current) return;
      setSource(path ? toAssetUrl(path) : serverImageAddress(name, serverUrl));
    })();
    return () => { current = false; };
  }, [imagePath, serverUrl]);

  if (!source || failed) return fallbackContent;
  return <img src={source} alt={alt} style={style} className={className} onError={() => setFailed(true)} />;
}
