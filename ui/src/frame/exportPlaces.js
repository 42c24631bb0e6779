// Where an export with no destination goes: the exports folder of the application-data
// directory (named, not spelled out: XDG_DATA_HOME moves it), and the kind of folder a mounted
// flash drive offers, as this Linux build names them. Both export screens show these.
export const DEFAULT_DESTINATION_LABEL = 'application data/exports';
export const EXAMPLE_DRIVE_FOLDER = '/media/usb/CBT_Results';
