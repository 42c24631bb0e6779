export const FALLBACK_STATION_LABEL = 'CBT Station';

/** The name this terminal goes by on screen: its registered label, then the configured one. */
export function stationLabel(identity, config) {
  return identity?.terminal_label || config?.device_label || FALLBACK_STATION_LABEL;
}
