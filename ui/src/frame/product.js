export const PRODUCT_NAME = 'Tavrin CBT Client';
export const CLIENT_VERSION = '1.0.0';
